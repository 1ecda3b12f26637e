/*
 * Backs the notifications table. It keeps a copy of every record and a list of pointers to those
 * that pass the source, type and search filters. Each set_filter or set_records call rebuilds the
 * pointer list inside a model reset, so attached views reload all rows. Rows show the newest
 * record first in three columns, and an extra role exposes the unread flag to the delegate.
 */
#include "ui/notifications/notifications_model.h"

#include "utils/i18n.h"
#include "utils/text.h"

namespace qm {

NotificationsModel::NotificationsModel(const std::string& language, QObject* parent)
    : QAbstractTableModel(parent), language_(language) {}

void NotificationsModel::set_filter(const std::string& query, const std::string& source, const std::string& type) {
  query_ = query;
  source_ = source;
  type_ = type;
  rebuild();
}

void NotificationsModel::set_records(const std::vector<NotificationRecord>& records) {
  // shown_ points into all_, so every replacement of all_ is followed at once by rebuild.
  all_ = records;
  rebuild();
}

void NotificationsModel::rebuild() {
  beginResetModel();
  shown_.clear();
  // Walks all_ from the back, so the last stored record comes first: A, B, C appear as C, B, A. An
  // empty source_ or type_ skips that test.
  for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
    if (!source_.empty() && notification_source(*it) != source_) continue;
    if (!type_.empty() && notification_type(*it) != type_) continue;
    if (!notification_matches(*it, query_)) continue;
    shown_.push_back(&*it);
  }
  endResetModel();
}

int NotificationsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int NotificationsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant NotificationsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
  const NotificationRecord& record = *shown_[static_cast<std::size_t>(index.row())];
  // Column 0 is the time, column 1 the title, and any other column the message.
  const std::string& text = index.column() == 0 ? record.time : index.column() == 1 ? record.title : record.message;
  switch (role) {
    case Qt::DisplayRole:
      // Title and message stand off the column line by two spaces.
      return index.column() == 0 ? qs(text) : qs("  " + text);
    case Qt::ToolTipRole:
      return qs(text);
    case UnreadRole:
      // True for records not yet read; NotificationDelegate reads it to set a bold font.
      return !record.read;
    default:
      return {};
  }
}

QVariant NotificationsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const keys[] = {"header_time", "header_title", "header_message"};
  // Sections outside 0..2 get an empty header.
  return section >= 0 && section < 3 ? qs(t_in(language_, keys[section])) : QVariant();
}

Qt::ItemFlags NotificationsModel::flags(const QModelIndex& index) const {
  // Cells are enabled but neither selectable nor editable.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void NotificationDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.data(NotificationsModel::UnreadRole).toBool()) option->font.setBold(true);
}

}  // namespace qm
