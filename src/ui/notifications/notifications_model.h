#pragma once
// The Notifications page's table: the records that pass the search and the
// two filters, newest first; three columns (time, title, message). Unread
// rows are drawn bold by NotificationDelegate.
#include "session/notifications/notification_list.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

namespace qm {

class NotificationsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int UnreadRole = Qt::UserRole + 1;

  NotificationsModel(const std::string& language, QObject* parent = nullptr);

  // `source` and `type`: empty for all, else a value of notification_source / notification_type.
  void set_filter(const std::string& query, const std::string& source, const std::string& type);
  void set_records(const std::vector<NotificationRecord>& records);
  // Records before filtering.
  [[nodiscard]] int total() const { return static_cast<int>(all_.size()); }

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void rebuild();

  std::string language_;
  std::vector<NotificationRecord> all_;
  std::vector<const NotificationRecord*> shown_;
  std::string query_;
  std::string source_;
  std::string type_;
};

class NotificationDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace qm
