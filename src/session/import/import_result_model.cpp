/*
 * Table model that shows an ImportBatch's rows as they arrive. shown_ is the number of rows the
 * view has been told about: the constructor starts it at the batch's current size, and row_added,
 * connected to the batch's signal, extends it by an insert or resets the model. data reads rows
 * straight from the batch and translates the result text into the stored language.
 */
#include "session/import/import_result_model.h"

#include "utils/i18n.h"

#include <QFileInfo>

namespace qm {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ImportResultModel::ImportResultModel(const ImportBatch& batch, std::string language, QObject* parent)
    : QAbstractTableModel(parent), batch_(batch), language_(std::move(language)) {
  shown_ = static_cast<int>(batch_.rows().size());
  connect(&batch_, &ImportBatch::row_added, this, &ImportResultModel::row_added);
}

int ImportResultModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int ImportResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

QVariant ImportResultModel::data(const QModelIndex& index, int role) const {
  // shown_ limits rows to those announced, and the batch size keeps the index inside the batch
  // even if shown_ is larger.
  if (!index.isValid() || index.row() >= shown_ || index.row() >= static_cast<int>(batch_.rows().size())) return {};
  const ImportRow& row = batch_.rows()[static_cast<std::size_t>(index.row())];
  if (role == Qt::ToolTipRole) return qs(row.file);
  if (role == Qt::TextAlignmentRole && index.column() == number) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    // Numbers are 1-based: row 0 shows 1.
    case number: return index.row() + 1;
    case torrent: return QFileInfo(qs(row.file)).fileName();
    case result: {
      std::string text = t_in(language_, import_outcome_key(row.outcome));
      // A row kept paused gets the translated note appended after a middle dot.
      if (row.paused) text += " \u00B7 " + t_in(language_, "import_result_kept_paused");
      return qs(text);
    }
    case folder: return qs(row.save_path);
    default: return {};
  }
}

QVariant ImportResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case number: return qs(t_in(language_, "settings_import_row_no"));
    case torrent: return qs(t_in(language_, "settings_import_result_file"));
    case result: return qs(t_in(language_, "settings_import_result_status"));
    case folder: return qs(t_in(language_, "import_result_folder"));
    default: return {};
  }
}

void ImportResultModel::reset() {
  beginResetModel();
  shown_ = static_cast<int>(batch_.rows().size());
  endResetModel();
}

void ImportResultModel::row_added(int index) {
  // An index already shown cannot be an append, so the whole list is reset to the batch's size.
  if (index < shown_) {
    reset();
    return;
  }
  // All rows from shown_ to index are inserted at once, so a skipped index is covered: shown_ 3
  // and index 5 inserts rows 3 to 5 and makes shown_ 6.
  beginInsertRows({}, shown_, index);
  shown_ = index + 1;
  endInsertRows();
}

}  // namespace qm
