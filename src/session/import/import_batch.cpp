#include "session/import/import_batch.h"

#include "core/engine/bencode_reader.h"
#include "session/import/client_folders.h"
#include "session/import/import_queues.h"
#include "utils/app_log.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace qm {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Reads the file and checks that it is a bencoded dictionary with an info
// dictionary; the engine checks the rest when it adds the torrent. `name`
// and `shape` receive the torrent's name and piece layout.
ImportOutcome precheck(const std::string& path, std::string& name, PieceShape& shape) {
  const QFileInfo info(qs(path));
  if (!info.exists()) return ImportOutcome::not_found;
  QFile file(qs(path));
  if (!file.open(QIODevice::ReadOnly)) return ImportOutcome::unreadable;
  if (file.size() > IMPORT_MAX_TORRENT_BYTES) return ImportOutcome::unreadable;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return ImportOutcome::unreadable;
  const auto root = engine::decode_bencode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!root || !root->is_dict()) return ImportOutcome::corrupt;
  const engine::BencodeValue* torrent_info = root->find("info");
  if (torrent_info == nullptr || !torrent_info->is_dict()) return ImportOutcome::corrupt;
  if (const engine::BencodeValue* value = torrent_info->find("name"); value != nullptr && value->is_bytes()) {
    name = engine::utf8_text(value->bytes);
  }
  const engine::BencodeValue* pieces = torrent_info->find("pieces");
  const engine::BencodeValue* piece_length = torrent_info->find("piece length");
  if (pieces != nullptr && pieces->is_bytes() && piece_length != nullptr && piece_length->is_integer()) {
    shape.piece_count = static_cast<std::int64_t>(pieces->bytes.size() / 20);
    shape.piece_length = piece_length->integer;
  }
  if (const engine::BencodeValue* length = torrent_info->find("length"); length != nullptr && length->is_integer()) {
    shape.total_size = length->integer;
  } else if (const engine::BencodeValue* files = torrent_info->find("files"); files != nullptr && files->is_list()) {
    for (const engine::BencodeValue& entry : files->items) {
      const engine::BencodeValue* size = entry.is_dict() ? entry.find("length") : nullptr;
      if (size != nullptr && size->is_integer() && size->integer > 0) shape.total_size += size->integer;
    }
  }
  return ImportOutcome::seeding;  // readable: go on
}

}  // namespace

const char* import_outcome_key(ImportOutcome outcome) {
  switch (outcome) {
    case ImportOutcome::seeding: return "settings_import_result_added_seed";
    case ImportOutcome::missing_source: return "settings_import_result_added_missing";
    case ImportOutcome::duplicate: return "settings_import_result_duplicate";
    case ImportOutcome::not_found: return "import_result_not_found";
    case ImportOutcome::unreadable: return "import_result_unreadable";
    case ImportOutcome::corrupt: return "import_result_corrupt";
    case ImportOutcome::limit: return "settings_import_result_limit";
    case ImportOutcome::error: return "settings_import_result_error";
  }
  return "settings_import_result_error";
}

ImportBatch::ImportBatch(ImportTarget& target, QObject* parent) : QObject(parent), target_(target) {
  clock_ = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(0);
  connect(timer_, &QTimer::timeout, this, &ImportBatch::step);
  poll_timer_ = new QTimer(this);
  poll_timer_->setInterval(IMPORT_POLL_MS);
  connect(poll_timer_, &QTimer::timeout, this, &ImportBatch::poll);
}

ImportBatch::~ImportBatch() {
  if (running_) target_.set_import_running(false);
}

bool ImportBatch::polling() const { return poll_timer_->isActive(); }

bool ImportBatch::start(const std::vector<std::string>& paths, const std::string& data_folder, int batch_size) {
  if (running_) {
    set_status(ImportStatus::Look::warn, "settings_import_busy_text");
    return false;
  }
  if (queues_ != nullptr && queues_->blocking()) {
    set_status(ImportStatus::Look::warn, "settings_import_queue_blocked_short");
    return false;
  }
  // A folder stands for the .torrent files in it; a folder that is gone is
  // reported like a missing file.
  std::vector<std::string> files;
  for (const std::string& path : unique_import_paths(paths)) {
    const QFileInfo info(qs(path));
    if (info.isDir()) {
      const TorrentScan scan = _scan_client_torrent_files({path});
      files.insert(files.end(), scan.files.begin(), scan.files.end());
    } else {
      files.push_back(path);
    }
  }
  files = unique_import_paths(files);
  if (files.empty()) {
    set_status(ImportStatus::Look::warn, "settings_import_no_files_for_selected_sources");
    return false;
  }
  snapshot_ = target_.hold_existing();
  rows_.clear();
  summary_ = ImportSummary{};
  queue_ = std::move(files);
  next_ = 0;
  in_flight_.clear();
  wait_start_.reset();
  data_folder_ = data_folder;
  batch_size_ = std::clamp(batch_size, 1, IMPORT_BATCH_MAX);
  summary_.total = queue_.size();
  running_ = true;
  target_.set_import_running(true);
  emit progress(0, static_cast<int>(summary_.total));
  set_status(ImportStatus::Look::info, "settings_import_progress_idle");
  next_batch();
  return true;
}

void ImportBatch::cancel() {
  if (!running_) return;
  summary_.canceled = true;
  finish();
}

void ImportBatch::run_to_end() {
  // Asked about the checks this often: the engine reports a finished check
  // within its own status interval, well below the timer's.
  constexpr auto QUICK_POLL = std::chrono::milliseconds(25);
  while (running_) {
    if (timer_->isActive()) {
      timer_->stop();
      step();
    } else if (poll_timer_->isActive()) {
      std::this_thread::sleep_for(QUICK_POLL);
      poll();
    } else {
      break;  // nothing scheduled: the run cannot go on without the event loop
    }
  }
}

void ImportBatch::next_batch() {
  if (!running_) return;
  const std::size_t left = queue_.size() - next_;
  if (left == 0) {
    if (in_flight_.empty()) {
      finish();
    } else {
      wait_for_checks();
    }
    return;
  }
  const int room = std::max(1, batch_size_ - static_cast<int>(in_flight_.size()));
  set_status(ImportStatus::Look::info, "settings_import_progress_running",
             {{"current", std::to_string(summary_.processed)},
              {"total", std::to_string(summary_.total)},
              {"batch", std::to_string(std::min<std::size_t>(left, static_cast<std::size_t>(room)))}});
  timer_->start();
}

void ImportBatch::wait_for_checks() {
  if (!wait_start_) wait_start_ = clock_();
  set_status(ImportStatus::Look::info, "settings_import_progress_waiting_batch",
             {{"current", std::to_string(summary_.processed)}, {"total", std::to_string(summary_.total)}});
  if (!poll_timer_->isActive()) poll_timer_->start();
}

void ImportBatch::step() {
  if (!running_) return;
  if (static_cast<int>(in_flight_.size()) >= batch_size_) {
    wait_for_checks();
    return;
  }
  if (next_ >= queue_.size()) {
    next_batch();
    return;
  }
  ImportRow row = import_file(queue_[next_++]);
  ++summary_.processed;
  // Its check is awaited unless it was kept paused: a paused torrent is not checked.
  if (row.outcome == ImportOutcome::seeding && !row.paused && !row.info_hash.empty()) {
    in_flight_.push_back(row.info_hash);
  }
  add_row(std::move(row));
  // A file refused by the torrent cap gets its row and the run goes on, so
  // that every file of the list has its own result.
  emit progress(static_cast<int>(summary_.processed), static_cast<int>(summary_.total));
  if (in_flight_.empty()) {
    wait_start_.reset();
  } else if (!wait_start_) {
    wait_start_ = clock_();
  }
  if (static_cast<int>(in_flight_.size()) < batch_size_) {
    next_batch();
  } else {
    wait_for_checks();
  }
}

void ImportBatch::poll() {
  if (!running_) {
    poll_timer_->stop();
    return;
  }
  if (!in_flight_.empty()) {
    const std::vector<std::string> checking = target_.still_checking(in_flight_);
    if (checking.size() == in_flight_.size()) {
      if (!wait_start_ || clock_() - *wait_start_ < IMPORT_WAIT_TIMEOUT_SEC) return;
      // No progress for too long: the run goes on, the checks go on by themselves.
      log_line("Import: checks still running after " + std::to_string(static_cast<int>(IMPORT_WAIT_TIMEOUT_SEC)) +
               " s, going on: count=" + std::to_string(in_flight_.size()));
      in_flight_.clear();
      wait_start_.reset();
      poll_timer_->stop();
      next_batch();
      // Said after the next batch's own status, so that the user sees why the wait ended.
      if (running_) {
        set_status(ImportStatus::Look::warn, "settings_import_progress_waiting_batch",
                   {{"current", std::to_string(summary_.processed)}, {"total", std::to_string(summary_.total)}});
      }
      return;
    }
    in_flight_ = checking;
  }
  poll_timer_->stop();
  if (in_flight_.empty()) {
    wait_start_.reset();
  } else {
    wait_start_ = clock_();
  }
  next_batch();
}

void ImportBatch::finish() {
  timer_->stop();
  poll_timer_->stop();
  running_ = false;
  target_.set_import_running(false);
  // The imported torrents stay as they were added: seeding or continuing
  // where their data was found, paused where it was not or where the other
  // client had them paused. The earlier ones come back as they were.
  target_.restore_existing(snapshot_);
  snapshot_ = ImportSnapshot{};
  in_flight_.clear();
  wait_start_.reset();
  if (queues_ != nullptr) summary_.queues_restored = queues_->restore();
  const TextArgs at{{"current", std::to_string(summary_.processed)}, {"total", std::to_string(summary_.total)}};
  if (summary_.canceled) {
    set_status(ImportStatus::Look::warn, "settings_import_progress_canceled", at);
  } else {
    set_status(ImportStatus::Look::ok, "settings_import_progress_done", at);
  }
  emit finished();
}

void ImportBatch::set_status(ImportStatus::Look look, std::string key, TextArgs args) {
  status_ = ImportStatus{look, std::move(key), std::move(args)};
  emit status_changed();
}

ImportRow ImportBatch::import_file(const std::string& path) {
  ImportRow row;
  row.file = path;
  std::string name;
  PieceShape shape;
  const ImportOutcome readable = precheck(path, name, shape);
  if (readable != ImportOutcome::seeding) {
    row.outcome = readable;
    return row;
  }
  const std::optional<ClientResume> resume = read_client_resume(path);
  // The other client's folder when the torrent's data is still in it; the
  // chosen data folder otherwise.
  // Its pieces come along when the other client had any; with none, a
  // search and a check are surer than a resume file that may have been
  // written before the other client checked the data.
  std::string save_path = data_folder_;
  std::string have_pieces;
  if (resume && !name.empty() && name.find('/') == std::string::npos && name != ".." &&
      QFileInfo::exists(qs(resume->save_path) + QStringLiteral("/") + qs(name))) {
    save_path = resume->save_path;
    row.resumed_from = resume->client;
    have_pieces = have_pieces_of(*resume, shape);
    if (have_pieces.find('1') == std::string::npos) have_pieces.clear();
  }
  const ImportTarget::Added added = target_.add_imported(path, save_path, have_pieces);
  row.pieces_carried = added.status == ImportTarget::Added::Status::added && added.data_found && !have_pieces.empty();
  row.info_hash = added.info_hash;
  switch (added.status) {
    case ImportTarget::Added::Status::added:
      row.outcome = added.data_found ? ImportOutcome::seeding : ImportOutcome::missing_source;
      row.save_path = added.data_found ? added.save_path : std::string();
      if (resume && !resume->name.empty()) target_.keep_name(added.info_hash, resume->name);
      if (added.data_found && resume && resume->paused.value_or(false)) {
        target_.keep_paused(added.info_hash);
        row.paused = true;
      }
      break;
    case ImportTarget::Added::Status::duplicate: row.outcome = ImportOutcome::duplicate; break;
    case ImportTarget::Added::Status::limit: row.outcome = ImportOutcome::limit; break;
    case ImportTarget::Added::Status::invalid:
    case ImportTarget::Added::Status::error: row.outcome = ImportOutcome::error; break;
  }
  return row;
}

void ImportBatch::count(const ImportRow& row) {
  switch (row.outcome) {
    case ImportOutcome::seeding:
      ++summary_.added;
      ++summary_.seeded;
      if (!row.resumed_from.empty()) ++summary_.from_resume;
      if (row.pieces_carried) ++summary_.pieces_carried;
      break;
    case ImportOutcome::missing_source:
      ++summary_.added;
      ++summary_.missing;
      break;
    case ImportOutcome::duplicate: ++summary_.duplicates; break;
    case ImportOutcome::limit: summary_.limit_reached = true; break;
    case ImportOutcome::not_found:
    case ImportOutcome::unreadable:
    case ImportOutcome::corrupt:
    case ImportOutcome::error: ++summary_.errors; break;
  }
}

void ImportBatch::add_row(ImportRow row) {
  count(row);
  rows_.push_back(std::move(row));
  emit row_added(static_cast<int>(rows_.size()) - 1);
}

}  // namespace qm
