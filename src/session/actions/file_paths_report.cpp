/*
 * Builds the file-path banner for a set of torrents and the text its Copy button copies. Each
 * torrent gives one line from its engine folder and its saved folder. One line gets a
 * single-torrent heading; more get a counted heading with at most five numbered lines and a count
 * of the rest. The copy text lists only the folders that were known, in the same order.
 */
#include "session/actions/file_paths_report.h"

#include "utils/i18n.h"

#include <QString>

#include <algorithm>

namespace qm {

namespace {

constexpr std::size_t SHOWN_LINES = 5;

bool same_folder(const std::string& a, const std::string& b) {
  // Compares ignoring case, so a saved folder that differs from the engine's only in letter case
  // adds no suffix.
  return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

FilePathsReport file_paths_report(const std::vector<TorrentPaths>& torrents, const std::string& language) {
  FilePathsReport report;
  if (torrents.empty()) return report;
  std::vector<std::string> lines;
  std::vector<std::string> folders;
  for (const TorrentPaths& paths : torrents) {
    if (paths.engine_path && !paths.engine_path->empty()) {
      std::string line = *paths.engine_path;
      if (!paths.saved_path.empty() && !same_folder(*paths.engine_path, paths.saved_path)) {
        line += t_in(language, "path_saved_suffix", {{"path", paths.saved_path}});
      }
      lines.push_back(line);
      folders.push_back(*paths.engine_path);
    } else if (!paths.saved_path.empty()) {
      lines.push_back(t_in(language, "path_core_not_set") +
                      t_in(language, "path_saved_only", {{"path", paths.saved_path}}));
      folders.push_back(paths.saved_path);
    } else {
      lines.push_back(t_in(language, "path_core_not_set"));
    }
  }
  if (lines.size() == 1) {
    report.text = t_in(language, "path_banner_one") + "\n" + lines.front();
  } else {
    report.text = t_in(language, "path_banner_many", {{"count", std::to_string(lines.size())}});
    const std::size_t shown = std::min(lines.size(), SHOWN_LINES);
    for (std::size_t i = 0; i < shown; ++i) report.text += "\n" + std::to_string(i + 1) + ". " + lines[i];
    if (lines.size() > shown) {
      report.text += "\n" + t_in(language, "path_banner_more", {{"count", std::to_string(lines.size() - shown)}});
    }
  }
  for (const std::string& folder : folders) report.copy_text += (report.copy_text.empty() ? "" : "\n") + folder;
  // When no torrent had any folder, Copy takes the banner itself rather than nothing.
  if (report.copy_text.empty()) report.copy_text = report.text;
  return report;
}

}  // namespace qm
