/*
 * Downloads a .torrent file from an http(s) address into a temporary folder. _download_torrent_url
 * returns an existing local file unchanged. Otherwise fetch gets the address under size, redirect
 * and time limits. When the answer is not a torrent but an HTML page, torrent_links_in_html lists
 * its .torrent links, which are fetched in turn until one qualifies. The body must pass both the
 * quick probe and a full bencode decode with an info dictionary before QSaveFile writes it under a
 * one-segment name, and the final address is remembered for each written path.
 */
#include "session/targets/torrent_download.h"

#include "core/engine/bencode_reader.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <filesystem>

namespace qm {

namespace {

// Torrent types are preferred, and HTML has a lower weight, so a server can still answer with a
// landing page.
constexpr const char* ACCEPT_TYPES = "application/x-bittorrent,application/octet-stream,text/html;q=0.9,*/*;q=0.8";

bool is_web_scheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QByteArray without_leading_space(const QByteArray& payload) {
  qsizetype start = 0;
  while (start < payload.size() && std::isspace(static_cast<unsigned char>(payload[start])) != 0) ++start;
  return payload.mid(start);
}

bool ends_with_torrent(const std::string& text) {
  constexpr std::string_view suffix = ".torrent";
  return text.size() >= suffix.size() && equals_ci(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

// The last segment of the link's path, decoded; the file name is made safe later.
std::string url_file_name(const QUrl& url) {
  // The path is taken encoded and decoded once: "/files/My%20Show.torrent" gives "My
  // Show.torrent".
  const QString path = url.path(QUrl::FullyEncoded);
  const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  return u8(QUrl::fromPercentEncoding(segment.toUtf8()));
}

// Used until the response or a followed link supplies a better name.
std::string provisional_name(const QUrl& url) {
  const std::string name = url_file_name(url);
  return ends_with_torrent(name) ? name : std::string("download.torrent");
}

// Any one sign is enough: the content type, the Content-Disposition header, the final URL's path,
// or the payload probe.
bool is_candidate(const QByteArray& payload, const std::string& content_type, const std::string& disposition,
                  const QUrl& final_url) {
  const std::string type = to_lower_ascii(content_type);
  if (type.find("application/x-bittorrent") != std::string::npos || type.find(".torrent") != std::string::npos)
    return true;
  if (to_lower_ascii(disposition).find(".torrent") != std::string::npos) return true;
  // The query and fragment are removed first, so "x.torrent?dl=1" counts.
  if (ends_with_torrent(u8(final_url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString()))) return true;
  return looks_like_torrent_payload(payload);
}

bool is_html(const QByteArray& payload, const std::string& content_type) {
  if (to_lower_ascii(content_type).find("text/html") != std::string::npos) return true;
  const QByteArray body = without_leading_space(payload);
  // A body whose first non-space byte is "<" counts as HTML even with no content type.
  return !body.isEmpty() && body.front() == '<';
}

// The memory of one page parse. Every block the parser asks for is linked
// here, so the whole tree is freed in one pass (the parser's own clean-up
// recurses once per nesting level and overflows the stack on a deeply nested
// page) and a parse that is abandoned part way leaks nothing.
class ParseArena final {
 public:
  // The start time for the parse's time budget.
  ParseArena() : started_(std::chrono::steady_clock::now()) {}
  // Frees every block still linked, including those the parser never released after an escape.
  ~ParseArena() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // Over budget: the parse is left through `escape` (set by parse_within_budget).
  static void* allocate(void* self, size_t size) {
    auto* arena = static_cast<ParseArena*>(self);
    arena->bytes_ += size;
    if (arena->bytes_ > TORRENT_PAGE_PARSE_MAX_BYTES ||
        std::chrono::steady_clock::now() - arena->started_ > TORRENT_PAGE_PARSE_BUDGET) {
      std::longjmp(arena->escape, 1);
    }
    // Each block carries its header in front, and the caller gets the memory just past the header.
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    // A failed malloc leaves the parse in the same way as going over budget.
    if (block == nullptr) std::longjmp(arena->escape, 1);
    block->size = size;
    block->prev = nullptr;
    // New blocks go on the front of a doubly linked list, so release can unlink any block in
    // constant time.
    block->next = arena->head_;
    if (arena->head_ != nullptr) arena->head_->prev = block;
    arena->head_ = block;
    return block + 1;
  }

  // Steps back one header from the caller's pointer to find the block and unlink it. Its size is
  // subtracted, so the byte budget counts live memory, while the time budget keeps running.
  static void release(void* self, void* memory) {
    if (memory == nullptr) return;
    auto* arena = static_cast<ParseArena*>(self);
    Block* block = static_cast<Block*>(memory) - 1;
    if (block->prev != nullptr) block->prev->next = block->next;
    else arena->head_ = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    arena->bytes_ -= block->size;
    std::free(block);
  }

  // Public so that parse_within_budget can set it right before the parse.
  std::jmp_buf escape{};

 private:
  // Aligned like malloc's own blocks, so the memory after it is too.
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
    std::size_t size;
  };
  Block* head_ = nullptr;
  std::size_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// The parse tree of the page, or null when the parse went over the arena's
// budget. Holds nothing with a destructor, so leaving through the arena's
// escape skips no clean-up; the arena frees what the parser had built.
const GumboOutput* parse_within_budget(const GumboOptions& options, ParseArena& arena, const char* data,
                                       qsizetype size) {
  // setjmp returns zero on the way in and non-zero when allocate jumps back, which turns into a
  // null result.
  if (setjmp(arena.escape) != 0) return nullptr;
  return gumbo_parse_with_options(&options, data, static_cast<size_t>(size));
}

}  // namespace

bool looks_like_torrent_payload(const QByteArray& payload) {
  const QByteArray body = without_leading_space(payload);
  // A bencoded torrent is a dictionary, so its first non-space byte must be "d".
  if (body.isEmpty() || body.front() != 'd') return false;
  // Only the first TORRENT_PAYLOAD_PROBE_BYTES are searched for "info", which keeps the probe
  // cheap.
  return body.left(static_cast<qsizetype>(TORRENT_PAYLOAD_PROBE_BYTES)).contains("info");
}

bool is_torrent_metadata(const QByteArray& payload) {
  QByteArray body = without_leading_space(payload);
  while (!body.isEmpty() && std::isspace(static_cast<unsigned char>(body.back())) != 0) body.chop(1);
  const auto value = engine::decode_bencode(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  if (!value || !value->is_dict()) return false;
  const engine::BencodeValue* info = value->find("info");
  // The top level must be a dictionary whose "info" entry is itself a dictionary.
  return info != nullptr && info->is_dict();
}

std::vector<std::string> torrent_links_in_html(const QByteArray& page) {
  // Undecodable bytes are skipped.
  QString text = QString::fromUtf8(page);
  // Undecodable bytes have become U+FFFD and are dropped. A U+FFFD already present in the page is
  // dropped too.
  text.remove(QChar::ReplacementCharacter);
  const QByteArray utf8 = text.toUtf8();

  std::vector<std::string> links;
  ParseArena arena;
  GumboOptions options = kGumboDefaultOptions;
  // These hooks route every allocation and release of the parser through the arena.
  options.allocator = &ParseArena::allocate;
  options.deallocator = &ParseArena::release;
  options.userdata = &arena;
  // Nothing reads the parse errors; recording them makes a broken page slow.
  options.max_errors = 0;
  const GumboOutput* output = parse_within_budget(options, arena, utf8.constData(), utf8.size());
  if (output == nullptr) {
    log_line("HTML page not scanned: it needs more than the parse budget");
    return links;
  }
  // The tree is walked with a stack of its own: a page may nest deeply.
  std::vector<const GumboNode*> pending{output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    // Text, comment and other non-element nodes have no tag or children to inspect. Template
    // contents are walked like elements.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_A) {
      if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
        const QString value = QString::fromUtf8(href->value).trimmed();
        // Only the part before "?" must end with ".torrent", but the whole href is kept:
        // "/get/a.torrent?key=1" is returned as it stands.
        const qsizetype query = value.indexOf(QLatin1Char('?'));
        const QString path = query >= 0 ? value.left(query) : value;
        if (path.endsWith(QStringLiteral(".torrent"), Qt::CaseInsensitive)) links.push_back(u8(value));
      }
    }
    // Children go on in reverse so that they come off in page order.
    for (unsigned i = element.children.length; i > 0; --i)
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
  }
  return links;
}

std::string safe_download_file_name(std::string_view name) {
  // Only the part after the last slash or backslash is kept, so "../x/show.torrent" becomes
  // "show.torrent".
  const auto slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string out;
  for (const char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes are removed.
    if (byte < 0x20 || byte == 0x7F) continue;
    out.push_back(c);
  }
  out = trim(out);
  if (out.empty() || out == "." || out == "..") out = "download.torrent";
  // "notes.txt" becomes "notes.txt.torrent".
  if (!ends_with_torrent(out)) out += ".torrent";
  if (out.size() > DOWNLOAD_FILE_NAME_MAX_BYTES) {
    // Eight bytes are left for the ".torrent" suffix.
    std::string stem = out.substr(0, DOWNLOAD_FILE_NAME_MAX_BYTES - 8);
    // Never end inside a UTF-8 sequence.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    // After trailing continuation bytes are removed, a lead byte is removed too. A name ending in
    // "é" (C3 A9) therefore loses the whole character, even though it was complete.
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) stem.pop_back();
    out = stem + ".torrent";
  }
  return out;
}

TorrentDownloader::TorrentDownloader(const Json& config, TorrentDownloadOptions options)
    : config_(config), options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
  // A direct connection: proxies from the environment are not used.
  network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

TorrentDownloader::~TorrentDownloader() = default;

// Without a configured folder, data/temp under the current working directory is used.
std::string TorrentDownloader::temp_folder() const {
  if (!options_.temp_folder.empty()) return options_.temp_folder;
  return path_text(std::filesystem::current_path() / "data" / "temp");
}

std::string TorrentDownloader::text(std::string_view key) const {
  return t_in(get_language(config_), key);
}

TorrentDownloader::Response TorrentDownloader::fetch(const QUrl& url) {
  QNetworkRequest request(url);
  // The version for the User-Agent is read only when the config is an object holding a string.
  std::string version = config_.is_object() && config_.contains("app_version") && config_["app_version"].is_string()
                            ? trim(config_["app_version"].get<std::string>())
                            : std::string();
  // Used when the config has no version.
  if (version.empty()) version = "0.1.5";
  request.setHeader(QNetworkRequest::UserAgentHeader, qs("Quillmere/" + version));
  request.setRawHeader("Accept", ACCEPT_TYPES);
  // Redirects are followed, never from https down to http, and each one is
  // checked below to stay within http(s).
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(TORRENT_DOWNLOAD_REDIRECTS_MAX);
  // The count is passed to Qt as its transfer timeout, which is measured in milliseconds.
  request.setTransferTimeout(static_cast<int>(options_.timeout.count()));

  // The reply is owned here and deleted on return or on a throw.
  std::unique_ptr<QNetworkReply> reply(network_->get(request));
  Response response;
  bool too_large = false;
  bool bad_redirect = false;
  // Reads in chunks and aborts as soon as the body passes the limit, so at most one chunk beyond
  // the limit is read.
  const auto read_available = [&] {
    while (!too_large && reply->bytesAvailable() > 0) {
      response.body += reply->read(TORRENT_DOWNLOAD_CHUNK_BYTES);
      if (response.body.size() > MAX_TORRENT_DOWNLOAD_BYTES) {
        too_large = true;
        reply->abort();
      }
    }
  };
  QEventLoop loop;
  // The body of an earlier hop is discarded on each redirect. A redirect to a non-web scheme
  // aborts the request.
  QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
    if (is_web_scheme(to)) {
      response.body.clear();
    } else {
      bad_redirect = true;
      reply->abort();
    }
  });
  // A declared Content-Length over the limit is refused before any body is read.
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > MAX_TORRENT_DOWNLOAD_BYTES) {
      too_large = true;
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, read_available);
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The loop runs only if the reply has not already finished, since a finished signal that was
  // already sent would never end it.
  if (!reply->isFinished()) loop.exec();
  // Drains any bytes that arrived with the final signal.
  read_available();

  // Size and redirect refusals are checked before the generic error, because abort() also sets an
  // error and its text would hide the real cause.
  if (too_large) {
    // The limit is shown in whole MiB, at least 1.
    const std::int64_t limit_mb = std::max<std::int64_t>(1, MAX_TORRENT_DOWNLOAD_BYTES / 1'048'576);
    throw TorrentDownloadError(
        t_in(get_language(config_), "dialog_download_too_large", {{"limit_mb", std::to_string(limit_mb)}}));
  }
  if (bad_redirect) throw TorrentDownloadError("Redirect to an address that is not http(s) refused");
  if (reply->error() != QNetworkReply::NoError) throw TorrentDownloadError(u8(reply->errorString()));
  response.content_type = u8(reply->header(QNetworkRequest::ContentTypeHeader).toString());
  response.disposition = u8(QString::fromUtf8(reply->rawHeader("Content-Disposition")));
  // The address after redirects is used to resolve relative links and is recorded as the source.
  response.final_url = reply->url();
  return response;
}

std::string TorrentDownloader::_download_torrent_url(const std::string& url) {
  const std::string input = trim(url);
  if (input.empty()) throw TorrentDownloadError(text("dialog_download_missing"));
  std::error_code ec;
  // An existing local file is returned as it is, with no network access.
  if (std::filesystem::is_regular_file(path_from_text(input), ec)) return input;
  const QUrl requested(qs(input), QUrl::StrictMode);
  if (!requested.isValid() || !is_web_scheme(requested) || requested.host().isEmpty())
    throw TorrentDownloadError(text("dialog_download_missing"));

  const QString folder = qs(temp_folder());
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) throw TorrentDownloadError("Cannot create " + u8(folder));
  std::string name = provisional_name(requested);

  Response response = fetch(requested);
  bool candidate = is_candidate(response.body, response.content_type, response.disposition, response.final_url);
  // The page is searched only when the first answer is not a torrent candidate.
  if (!candidate && is_html(response.body, response.content_type)) {
    const std::vector<std::string> links = torrent_links_in_html(response.body);
    const QUrl page = response.final_url;
    // At most TORRENT_PAGE_LINKS_MAX links are tried. Each is resolved against the page's final
    // address, so relative links work.
    for (std::size_t i = 0; i < links.size() && i < static_cast<std::size_t>(TORRENT_PAGE_LINKS_MAX); ++i) {
      const QUrl target = page.resolved(QUrl(qs(links[i])));
      if (!target.isValid() || !is_web_scheme(target) || target.host().isEmpty()) continue;
      // fetch throws on failure, which ends the whole download instead of moving to the next link.
      response = fetch(target);
      const std::string linked = url_file_name(target);
      // The name follows each link tried. A segment without ".torrent" gets that suffix when the
      // name is cleaned.
      if (!linked.empty()) name = linked;
      candidate = is_candidate(response.body, response.content_type, response.disposition, response.final_url);
      if (candidate) break;
    }
  }
  // A candidate must still pass the probe and the full decode, so an HTML page served with a
  // torrent content type is rejected.
  if (!candidate || !looks_like_torrent_payload(response.body) || !is_torrent_metadata(response.body))
    throw TorrentDownloadError(text("dialog_download_not_torrent"));

  const std::string lowered = to_lower_ascii(response.disposition);
  // The search runs on the lower-cased copy, and the index is reused on the original, which has
  // the same length. For example, `attachment; filename="Show.torrent"; size=1` gives
  // "Show.torrent".
  if (const auto at = lowered.find("filename="); at != std::string::npos) {
    std::string given = trim(std::string_view(response.disposition).substr(at + 9));
    if (const auto semicolon = given.find(';'); semicolon != std::string::npos) given = trim(given.substr(0, semicolon));
    while (!given.empty() && (given.front() == '"' || given.front() == '\'')) given.erase(0, 1);
    while (!given.empty() && (given.back() == '"' || given.back() == '\'')) given.pop_back();
    given = trim(given);
    if (!given.empty()) name = given;
  }
  // The name is cut to its last segment, stripped of control bytes, given the suffix and bounded
  // in length.
  name = safe_download_file_name(name);

  const QString path = QDir(folder).absoluteFilePath(qs(name));
  // The name is one segment; the file is in the folder or is not written.
  if (QFileInfo(path).absolutePath() != QDir(folder).absolutePath())
    throw TorrentDownloadError(text("dialog_download_not_torrent"));
  QSaveFile file(path);
  // The leading whitespace is stripped to match the payload that was probed and decoded.
  const QByteArray payload = without_leading_space(response.body);
  // Nothing appears at the path unless the write and the commit both succeed; QSaveFile writes to
  // a temporary file and renames it on commit.
  if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size() || !file.commit())
    throw TorrentDownloadError("Cannot write " + u8(path) + ": " + u8(file.errorString()));
  const std::string written = u8(path);
  // Maps the written path to the final address, or to the requested one when no valid final
  // address is known. A later download to the same path replaces the entry.
  sources_[written] = u8((response.final_url.isValid() ? response.final_url : requested).toString());
  log_line("Downloaded .torrent " + written);
  return written;
}

}  // namespace qm
