/*
 * Builds and edits the add dialog's file tree as a flat vector of nodes, where each node's slot
 * doubles as its model index's internal id and slot 0 is the invisible root. set_files rebuilds
 * the tree from the file list, making a folder node the first time each path prefix appears and
 * adding each file's size to every folder above it. setData handles check changes: a file updates
 * the running checked count and size, a folder pushes its state down with set_subtree, and
 * recompute_ancestors then walks upward. apply_filter marks nodes visible in one backward pass,
 * and FileTreeFilterModel only reads those flags.
 */
#include "session/add/file_tree_model.h"

#include "utils/format.h"
#include "utils/text.h"

#include <QStringList>

#include <algorithm>

namespace qm {

namespace {

// The root's slot in nodes_; node_of maps any invalid or foreign index to it, so lookups through
// such an index fall back to the top level.
constexpr int ROOT = 0;

// The path with "/" separators, without leading and trailing separators.
QString relative_path(const std::string& raw) {
  QString path = qs(raw);
  // Backslashes count as separators too, so "/a\\b/" becomes "a/b" and splits the same way as a
  // "/" path.
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  int begin = 0;
  int end = static_cast<int>(path.size());
  while (begin < end && path.at(begin) == QLatin1Char('/')) ++begin;
  while (end > begin && path.at(end - 1) == QLatin1Char('/')) --end;
  return path.mid(begin, end - begin);
}

}  // namespace

// The root node exists from construction and is recreated on every rebuild, so nodes_[ROOT] can
// always be read, even before set_files.
FileTreeModel::FileTreeModel(QObject* parent) : QAbstractItemModel(parent) { nodes_.emplace_back(); }

void FileTreeModel::set_headers(const QString& name, const QString& size) {
  name_header_ = name;
  size_header_ = size;
  emit headerDataChanged(Qt::Horizontal, NAME_COLUMN, SIZE_COLUMN);
}

void FileTreeModel::set_files(const std::vector<TorrentFileEntry>& files, const QString& placeholder) {
  // The whole rebuild sits inside one model reset, so views drop every index they hold into the
  // old node vector.
  beginResetModel();
  nodes_.clear();
  nodes_.emplace_back();
  order_.clear();
  node_by_file_.clear();
  checked_files_ = 0;
  checked_size_ = 0;
  // A node's row is its parent's child count at insertion and its id is its slot, so a parent's id
  // is always smaller than its children's; apply_filter's backward walk relies on that order.
  const auto append = [this](int parent, Node node) {
    node.parent = parent;
    node.row = static_cast<int>(nodes_[static_cast<std::size_t>(parent)].children.size());
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(node));
    nodes_[static_cast<std::size_t>(parent)].children.push_back(id);
    return id;
  };
  if (files.empty()) {
    if (!placeholder.isEmpty()) {
      Node node;
      node.kind = Kind::placeholder;
      node.name = placeholder;
      // The placeholder starts unchecked and is not counted; flags() makes it neither selectable
      // nor checkable.
      node.check = Qt::Unchecked;
      append(ROOT, std::move(node));
    }
  } else {
    QHash<QString, int> folders;
    // An estimate of about one folder per four files plus slack; the hash grows past it when
    // needed.
    folders.reserve(static_cast<int>(files.size() / 4 + 16));
    order_.reserve(files.size());
    for (std::size_t position = 0; position < files.size(); ++position) {
      const TorrentFileEntry& entry = files[position];
      const QString path = relative_path(entry.path);
      // An entry whose path is only separators is dropped here and never reaches order_, so
      // priorities() gives it no value.
      if (path.isEmpty()) continue;
      const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
      if (parts.isEmpty()) continue;
      // Negative sizes count as 0, so they cannot lower a folder's sum or the checked total.
      const std::int64_t size = std::max<std::int64_t>(0, entry.size);
      int parent = ROOT;
      QString prefix;
      // Every segment but the last is a folder: for "a/b/c.txt" the prefixes "a" and then "a/b"
      // are looked up or created.
      for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        prefix = prefix.isEmpty() ? parts[i] : prefix + QLatin1Char('/') + parts[i];
        // Folders are keyed by their full prefix, so two folders both named "b" under different
        // parents stay separate nodes.
        auto found = folders.constFind(prefix);
        int folder = 0;
        if (found == folders.constEnd()) {
          Node node;
          node.kind = Kind::folder;
          node.name = parts[i];
          node.path = prefix;
          node.lower = prefix.toLower();
          folder = append(parent, std::move(node));
          folders.insert(prefix, folder);
        } else {
          folder = *found;
        }
        // The size is added to each folder on the way down, so a folder holds the sum of
        // everything under it: "a/x" of 10 and "a/b/y" of 5 give "a" 15 and "a/b" 5.
        nodes_[static_cast<std::size_t>(folder)].size += size;
        parent = folder;
      }
      Node node;
      node.kind = Kind::file;
      node.name = parts.back();
      node.path = parts.join(QLatin1Char('/'));
      node.lower = node.path.toLower();
      node.size = size;
      node.file_index = entry.index;
      const int id = append(parent, std::move(node));
      // When two entries share an index, the map keeps the later node while order_ lists the index
      // twice, so priorities() reports that node's state for both.
      node_by_file_[entry.index] = id;
      order_.push_back(entry.index);
      // Nodes default to Checked, so the counts start at the full totals of the kept files.
      ++checked_files_;
      checked_size_ += size;
    }
  }
  // Filtering before the reset ends lets views see the new tree with the current query already
  // applied.
  apply_filter();
  endResetModel();
  emit checked_changed();
  emit filter_changed();
}

int FileTreeModel::node_of(const QModelIndex& index) const {
  // An index from another model, such as the proxy, is treated as the root, not read as a slot.
  if (!index.isValid() || index.model() != this) return ROOT;
  const auto id = static_cast<std::size_t>(index.internalId());
  return id < nodes_.size() ? static_cast<int>(id) : ROOT;
}

QModelIndex FileTreeModel::index_of_node(int node, int column) const {
  // The root and any out-of-range id map to an invalid index, which is how views address the top
  // level.
  if (node <= ROOT || node >= static_cast<int>(nodes_.size())) return {};
  return createIndex(nodes_[static_cast<std::size_t>(node)].row, column, static_cast<quintptr>(node));
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= COLUMN_COUNT) return {};
  // A child's internal id is its slot in nodes_, taken from the parent's child list.
  const Node& owner = nodes_[static_cast<std::size_t>(node_of(parent))];
  if (row >= static_cast<int>(owner.children.size())) return {};
  return createIndex(row, column, static_cast<quintptr>(owner.children[static_cast<std::size_t>(row)]));
}

QModelIndex FileTreeModel::parent(const QModelIndex& child) const {
  const int node = node_of(child);
  if (node == ROOT) return {};
  return index_of_node(nodes_[static_cast<std::size_t>(node)].parent);
}

int FileTreeModel::rowCount(const QModelIndex& parent) const {
  // Only the name column has children, so the size column of a folder does not open a second
  // branch.
  if (parent.isValid() && parent.column() != NAME_COLUMN) return 0;
  return static_cast<int>(nodes_[static_cast<std::size_t>(node_of(parent))].children.size());
}

int FileTreeModel::columnCount(const QModelIndex& /*parent*/) const { return COLUMN_COUNT; }

QVariant FileTreeModel::data(const QModelIndex& index, int role) const {
  const int id = node_of(index);
  if (id == ROOT) return {};
  const Node& node = nodes_[static_cast<std::size_t>(id)];
  const bool placeholder = node.kind == Kind::placeholder;
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == NAME_COLUMN) return node.name;
      if (placeholder) return {};
      // For a folder this is the summed size computed in set_files.
      return qs(format_bytes(static_cast<double>(node.size)));
    case Qt::ToolTipRole:
      return placeholder ? QVariant() : QVariant(node.path);
    case Qt::CheckStateRole:
      if (index.column() != NAME_COLUMN || placeholder) return {};
      return static_cast<int>(node.check);
    case Qt::TextAlignmentRole:
      if (index.column() == SIZE_COLUMN) return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case KIND_ROLE:
      switch (node.kind) {
        case Kind::folder: return QStringLiteral("folder");
        case Kind::file: return QStringLiteral("file");
        default: return QStringLiteral("placeholder");
      }
    case FILE_INDEX_ROLE:
      return node.kind == Kind::file ? QVariant(node.file_index) : QVariant();
    case SEARCH_TEXT_ROLE:
      return node.path;
    default:
      return {};
  }
}

Qt::ItemFlags FileTreeModel::flags(const QModelIndex& index) const {
  const int id = node_of(index);
  if (id == ROOT) return Qt::NoItemFlags;
  const Node& node = nodes_[static_cast<std::size_t>(id)];
  // A placeholder is shown but cannot be selected or checked.
  if (node.kind == Kind::placeholder) return Qt::ItemIsEnabled;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == NAME_COLUMN) result |= Qt::ItemIsUserCheckable;
  return result;
}

QVariant FileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == NAME_COLUMN) return name_header_;
  if (section == SIZE_COLUMN) return size_header_;
  return {};
}

bool FileTreeModel::set_file_state(Node& node, Qt::CheckState state) {
  // The counts change only when a file moves into or out of Checked.
  if (node.check == state) return false;
  const bool was = node.check == Qt::Checked;
  node.check = state;
  const bool now = state == Qt::Checked;
  if (was != now) {
    checked_files_ += now ? 1 : -1;
    checked_size_ += now ? node.size : -node.size;
  }
  return true;
}

void FileTreeModel::report_children(int node) {
  const Node& owner = nodes_[static_cast<std::size_t>(node)];
  if (owner.children.empty()) return;
  const QModelIndex parent_index = index_of_node(node);
  // One signal spans the first to the last child, so a folder of 10,000 files costs one report,
  // not 10,000.
  emit dataChanged(index(0, NAME_COLUMN, parent_index),
                   index(static_cast<int>(owner.children.size()) - 1, NAME_COLUMN, parent_index),
                   {Qt::CheckStateRole});
}

void FileTreeModel::set_subtree(int node, Qt::CheckState state) {
  // Depth-first with an explicit stack, so deep nesting does not grow the call stack.
  std::vector<int> stack{node};
  while (!stack.empty()) {
    const int current = stack.back();
    stack.pop_back();
    Node& owner = nodes_[static_cast<std::size_t>(current)];
    // Folders and the start node take the state directly; files go through set_file_state so the
    // counts stay correct.
    if (owner.kind != Kind::file) owner.check = state;
    bool has_folders = false;
    for (const int child : owner.children) {
      Node& item = nodes_[static_cast<std::size_t>(child)];
      if (item.kind == Kind::file) {
        (void)set_file_state(item, state);
      } else if (item.kind == Kind::folder) {
        has_folders = true;
      }
    }
    // Subfolders are pushed only after this level's files are set; each reports its own children
    // when it is popped.
    if (has_folders) {
      for (const int child : owner.children) {
        if (nodes_[static_cast<std::size_t>(child)].kind == Kind::folder) stack.push_back(child);
      }
    }
    report_children(current);
  }
}

Qt::CheckState FileTreeModel::state_from_children(const Node& node) const {
  std::size_t checked = 0;
  std::size_t counted = 0;
  for (const int child : node.children) {
    const Node& item = nodes_[static_cast<std::size_t>(child)];
    if (item.kind == Kind::placeholder) continue;
    ++counted;
    // One partly checked child makes the parent partly checked at once. Otherwise, with 2 of 3
    // children checked the result is partly checked, and a node with no countable children is
    // Unchecked.
    if (item.check == Qt::PartiallyChecked) return Qt::PartiallyChecked;
    if (item.check == Qt::Checked) ++checked;
  }
  if (counted > 0 && checked == counted) return Qt::Checked;
  return checked > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
}

void FileTreeModel::recompute_ancestors(int node) {
  int current = nodes_[static_cast<std::size_t>(node)].parent;
  // The walk stops at the root, which is every top-level node's parent.
  while (current > ROOT) {
    Node& owner = nodes_[static_cast<std::size_t>(current)];
    const Qt::CheckState state = state_from_children(owner);
    // An unchanged folder leaves every folder above it as it was.
    if (state == owner.check) break;
    owner.check = state;
    const QModelIndex changed = index_of_node(current);
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
    current = owner.parent;
  }
}

bool FileTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != NAME_COLUMN) return false;
  const int id = node_of(index);
  if (id == ROOT) return false;
  Node& node = nodes_[static_cast<std::size_t>(id)];
  if (node.kind != Kind::folder && node.kind != Kind::file) return false;
  // Any value other than Checked, including PartiallyChecked from a tri-state view, is taken as
  // Unchecked.
  const Qt::CheckState state =
      static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
  if (node.kind == Kind::file) {
    // An unchanged file still reports success, but sends no signals.
    if (!set_file_state(node, state)) return true;
    emit dataChanged(index, index, {Qt::CheckStateRole});
  } else {
    // The folder's own item is reported here because set_subtree reports only the children of each
    // folder it visits.
    node.check = state;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    set_subtree(id, state);
  }
  recompute_ancestors(id);
  // checked_changed is emitted once per user change, after the subtree and the ancestors are
  // settled.
  emit checked_changed();
  return true;
}

void FileTreeModel::set_all_checked(bool checked) {
  const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
  bool any_file = false;
  // A tree with no files, whether empty or holding only the placeholder, is left as it is and
  // sends no signal.
  for (const Node& node : nodes_) any_file = any_file || node.kind == Kind::file;
  if (!any_file) return;
  // Every folder holds files only through its children, so the whole tree
  // takes the one state.
  set_subtree(ROOT, state);
  emit checked_changed();
}

std::vector<int> FileTreeModel::priorities() const {
  std::vector<int> result;
  result.reserve(order_.size());
  for (const int file_index : order_) {
    const auto it = node_by_file_.find(file_index);
    // Values follow order_, so they line up with the kept file list; anything not Checked gives 0.
    result.push_back(it != node_by_file_.end() && nodes_[static_cast<std::size_t>(it->second)].check == Qt::Checked
                         ? 1
                         : 0);
  }
  return result;
}

QModelIndex FileTreeModel::index_of_file(int file_index) const {
  const auto it = node_by_file_.find(file_index);
  return it == node_by_file_.end() ? QModelIndex() : index_of_node(it->second);
}

QModelIndex FileTreeModel::single_top_level() const {
  const Node& root = nodes_[ROOT];
  // For example, a torrent whose files all sit under one folder gives that folder; a loose set of
  // files gives nothing.
  if (root.children.size() != 1) return {};
  return index_of_node(root.children.front());
}

void FileTreeModel::apply_filter() {
  const bool all = query_.isEmpty();
  // With an empty query every node shows; the placeholder always shows.
  for (Node& node : nodes_) node.visible = all || node.kind == Kind::placeholder;
  if (all) return;
  // Children come after their parents: walking backwards sees every child
  // before its parent.
  for (std::size_t i = nodes_.size(); i-- > 1;) {
    Node& node = nodes_[i];
    // The match is a case-insensitive substring test on the full path: "sub/read" matches
    // "Docs/Sub/Readme.txt". Every path under a matching folder begins with that folder's path, so
    // all of its contents match too.
    if (!node.visible && node.lower.contains(query_)) node.visible = true;
    if (node.visible) nodes_[static_cast<std::size_t>(node.parent)].visible = true;
  }
}

void FileTreeModel::set_filter(const QString& text) {
  const QString query = text.trimmed().toLower();
  // "  Foo " and "foo" make the same query, so the second one causes no pass and no signal.
  if (query == query_) return;
  query_ = query;
  apply_filter();
  emit filter_changed();
}

bool FileTreeModel::is_visible(const QModelIndex& index) const {
  // An invalid index reads the root's flag.
  return nodes_[static_cast<std::size_t>(node_of(index))].visible;
}

FileTreeFilterModel::FileTreeFilterModel(FileTreeModel& files, QObject* parent)
    : QSortFilterProxyModel(parent), files_(files) {
  // The filter changes only when the model says so, not on every check.
  setDynamicSortFilter(false);
  setSourceModel(&files_);
  // invalidateFilter makes the proxy call filterAcceptsRow again, which reads the flags
  // apply_filter has just set.
  connect(&files_, &FileTreeModel::filter_changed, this, [this] { invalidateFilter(); });
}

bool FileTreeFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  // The proxy's row is looked up in the name column of the source model, where the node's flag
  // lives.
  return files_.is_visible(files_.index(source_row, FileTreeModel::NAME_COLUMN, source_parent));
}

}  // namespace qm
