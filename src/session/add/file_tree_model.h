#pragma once
// The add dialog's file tree: folders and files of a torrent's file list
// with check boxes, summed folder sizes and a filter. A folder's check goes
// down to everything under it; a changed item recomputes its ancestors
// (partly checked when its children disagree). Work per change is linear
// in the items it touches, and the views hear of it once per range of
// siblings, so a torrent of tens of thousands of files stays quick.
#include "core/records.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qm {

class FileTreeModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { NAME_COLUMN = 0, SIZE_COLUMN = 1, COLUMN_COUNT = 2 };
  enum Role {
    KIND_ROLE = Qt::UserRole + 1,  // "folder", "file" or "placeholder"
    FILE_INDEX_ROLE,               // the file's index; nothing for others
    SEARCH_TEXT_ROLE,              // the full relative path with "/"
  };

  explicit FileTreeModel(QObject* parent = nullptr);

  // The column titles ("Name", "Total size").
  void set_headers(const QString& name, const QString& size);

  // Rebuilds the tree from the file list (a missing or negative size counts
  // as 0; empty paths are left out). No files: one item holding
  // `placeholder` when it is not empty. Every file starts checked; the
  // current filter applies to the new tree.
  void set_files(const std::vector<TorrentFileEntry>& files, const QString& placeholder = {});

  // Every file item, hidden ones included, checked or unchecked.
  void set_all_checked(bool checked);
  // The filter: trimmed and lower-cased; an item shows when the query is
  // empty, its path contains it, or something under it shows.
  void set_filter(const QString& text);
  [[nodiscard]] const QString& filter() const { return query_; }
  [[nodiscard]] bool is_visible(const QModelIndex& index) const;

  // One value per file in the order of the file list: 1 checked, 0 not.
  [[nodiscard]] std::vector<int> priorities() const;
  // The file indexes in the order of the file list.
  [[nodiscard]] const std::vector<int>& file_order() const { return order_; }
  [[nodiscard]] int file_count() const { return static_cast<int>(order_.size()); }
  [[nodiscard]] int checked_file_count() const { return checked_files_; }
  // The summed size of the checked files.
  [[nodiscard]] std::int64_t checked_size() const { return checked_size_; }
  // The item of a file index; invalid when there is none.
  [[nodiscard]] QModelIndex index_of_file(int file_index) const;
  // The only top-level item, or invalid when there are none or several.
  [[nodiscard]] QModelIndex single_top_level() const;

  // QAbstractItemModel
  [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  // The number of checked files changed (after a whole change, not per item).
  void checked_changed();
  // The filter's result changed.
  void filter_changed();

 private:
  enum class Kind : std::uint8_t { root, folder, file, placeholder };
  struct Node {
    int parent = -1;
    int row = 0;
    std::vector<int> children;
    QString name;
    QString path;   // full relative path with "/"
    QString lower;  // `path` lower-cased, for the filter
    std::int64_t size = 0;
    int file_index = -1;
    Kind kind = Kind::root;
    Qt::CheckState check = Qt::Checked;
    bool visible = true;
  };

  [[nodiscard]] int node_of(const QModelIndex& index) const;
  [[nodiscard]] QModelIndex index_of_node(int node, int column = NAME_COLUMN) const;
  // Sets a file's state and keeps the counts; false when it did not change.
  bool set_file_state(Node& node, Qt::CheckState state);
  // Gives every item under `node` the state; one change report per folder.
  void set_subtree(int node, Qt::CheckState state);
  // Recomputes the ancestors of `node` from their children, upwards.
  void recompute_ancestors(int node);
  [[nodiscard]] Qt::CheckState state_from_children(const Node& node) const;
  void apply_filter();
  void report_children(int node);

  std::vector<Node> nodes_;  // nodes_[0] is the invisible root; parents come before children
  std::vector<int> order_;
  std::unordered_map<int, int> node_by_file_;
  QString name_header_ = QStringLiteral("Name");
  QString size_header_ = QStringLiteral("Total size");
  QString query_;
  int checked_files_ = 0;
  std::int64_t checked_size_ = 0;
};

// Shows the items the model's filter lets through; check changes go to the
// model, which holds the rules. Nothing is re-sorted.
class FileTreeFilterModel final : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit FileTreeFilterModel(FileTreeModel& files, QObject* parent = nullptr);

 protected:
  [[nodiscard]] bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  FileTreeModel& files_;
};

}  // namespace qm
