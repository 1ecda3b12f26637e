#include "session/actions/data_removal.h"

#include "utils/app_log.h"
#include "utils/portable_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The relative path as parts, or nothing when it is absolute or climbs out.
std::optional<fs::path> contained_relative(const std::string& text) {
  std::string cleaned = text;
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  const fs::path relative = path_from_text(cleaned);
  if (cleaned.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return std::nullopt;
  }
  fs::path out;
  for (const fs::path& part : relative) {
    const std::string piece = path_text(part);
    if (piece == ".." ) return std::nullopt;
    if (piece.empty() || piece == ".") continue;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The user's trash folder exists before anything is moved: without it the
// library falls back to a folder relative to the working directory.
bool ensure_home_trash() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return false;
  const QDir trash(data + QStringLiteral("/Trash"));
  return trash.mkpath(QStringLiteral("files")) && trash.mkpath(QStringLiteral("info"));
#else
  return true;
#endif
}

bool remove_file(const fs::path& file, DataDisposal disposal, std::string& reason) {
  if (disposal == DataDisposal::trash) {
    if (!ensure_home_trash()) {
      reason = "there is no desktop trash";
      return false;
    }
    const QString original = QString::fromStdString(path_text(file));
    QFile handle(original);
    if (!handle.moveToTrash()) {
      reason = handle.errorString().toStdString();
      if (reason.empty()) reason = "the desktop trash did not take it";
      return false;
    }
    // A trash the library could not place puts the file below the working
    // directory: it goes back where it was and counts as kept.
    if (QFileInfo(handle.fileName()).isRelative()) {
      (void)QFile::rename(QFileInfo(handle.fileName()).absoluteFilePath(), original);
      reason = "the desktop trash is not available";
      return false;
    }
    return true;
  }
  std::error_code ec;
  if (fs::remove(file, ec)) return true;
  reason = ec ? ec.message() : "not removed";
  return false;
}

}  // namespace

DataRemoval delete_torrent_data(const std::string& save_path, const std::vector<std::string>& files,
                                DataDisposal disposal) {
  DataRemoval result;
  if (save_path.empty() || files.empty()) return result;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(path_from_text(save_path), ec);
  if (ec || base.empty()) return result;
  // Folders strictly below the save folder, deepest first.
  auto deeper_first = [](const fs::path& a, const fs::path& b) {
    const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
  };
  std::set<fs::path, decltype(deeper_first)> folders(deeper_first);
  for (const std::string& text : files) {
    const std::optional<fs::path> relative = contained_relative(text);
    if (!relative) {
      result.failures.push_back(text + ": outside the save folder");
      continue;
    }
    const fs::path file = base / *relative;
    // A link on the way must not lead the deletion out of the save folder.
    const fs::path parent = fs::weakly_canonical(file.parent_path(), ec);
    const auto [end, _] = std::mismatch(base.begin(), base.end(), parent.begin(), parent.end());
    if (ec || end != base.end()) {
      result.failures.push_back(path_text(file) + ": outside the save folder");
      continue;
    }
    for (fs::path folder = relative->parent_path(); !folder.empty(); folder = folder.parent_path()) {
      folders.insert(base / folder);
    }
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status)) continue;  // already gone
    if (fs::is_directory(status)) {
      result.failures.push_back(path_text(file) + ": is a folder");
      continue;
    }
    std::string reason;
    if (remove_file(file, disposal, reason)) {
      ++result.files_removed;
    } else {
      result.failures.push_back(path_text(file) + ": " + reason);
    }
  }
  for (const fs::path& folder : folders) {
    std::error_code folder_ec;
    if (!fs::is_directory(fs::symlink_status(folder, folder_ec)) || !fs::is_empty(folder, folder_ec) || folder_ec) {
      continue;
    }
    if (fs::remove(folder, folder_ec)) ++result.folders_removed;
  }
  if (!result.failures.empty()) log_line("Remove data: " + std::to_string(result.failures.size()) + " file(s) kept");
  return result;
}

}  // namespace qm
