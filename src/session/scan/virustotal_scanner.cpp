/*
 * Runs one file check from start to end on the calling thread. It computes the file's SHA-256 and
 * looks it up under /files/<sha>. On a 404 with uploads allowed, it posts the file, either
 * directly or to an address asked for first when the file is larger than VT_DIRECT_UPLOAD_LIMIT,
 * and then polls /analyses/<id> until the analysis is completed or the wait runs out. One helper
 * builds every request with the key, timeout, reply cap and cancel flag. Every outcome, exceptions
 * included, comes back as a ScanResult, and each record made after hashing carries the hash.
 */
#include "session/scan/virustotal_scanner.h"

#include "session/trust/http_exchange.h"
#include "utils/json.h"
#include "utils/text.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QThread>

#include <array>
#include <exception>
#include <memory>

namespace qm {

namespace {

// API replies are small; anything larger is not an answer of the service.
constexpr qint64 MAX_API_REPLY_BYTES = 2 * 1024 * 1024;
// The reason given wherever a reply cannot be parsed or holds no usable statistics.
const char* const MALFORMED = "malformed reply";

ScanResult make(std::string status, std::string reason, std::optional<bool> uploaded = std::nullopt) {
  ScanResult r;
  r.status = std::move(status);
  r.reason = std::move(reason);
  r.uploaded = uploaded;
  return r;
}

// Any parse exception becomes nothing, so callers treat a body that is not JSON like a missing
// field and go on.
std::optional<Json> parse_body(const QByteArray& body) {
  try {
    Json value = parse_json(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Walks nested object keys; a missing key or a non-object on the way gives null, e.g. {"data":"x"}
// with keys data, id gives null because "x" is not an object.
const Json* at_path(const Json& root, std::initializer_list<const char*> keys) {
  const Json* node = &root;
  for (const char* key : keys) {
    if (!node->is_object()) return nullptr;
    const auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

std::string text_at(const Json& root, std::initializer_list<const char*> keys) {
  const Json* node = at_path(root, keys);
  return node != nullptr && node->is_string() ? trim(node->get<std::string>()) : std::string();
}

// Reads one count as an integer, a truncated float or numeric text. A missing or unreadable value
// gives 0 and leaves `any` untouched. A readable value sets `any`, and a negative one becomes 0,
// e.g. "-3" gives 0 with `any` set.
std::int64_t count_of(const Json& stats, const char* key, bool& any) {
  const auto it = stats.find(key);
  if (it == stats.end()) return 0;
  std::int64_t value = 0;
  if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else if (it->is_number_float()) {
    value = static_cast<std::int64_t>(it->get<double>());
  } else if (it->is_string()) {
    try {
      value = std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  } else {
    return 0;
  }
  any = true;
  return value < 0 ? 0 : value;
}

// The record of analysis statistics. A statistics object without a single
// readable count is not trusted as "clean": it is an error.
ScanResult from_stats(const Json* stats, std::optional<bool> uploaded) {
  if (stats == nullptr || !stats->is_object()) return make("error", MALFORMED, uploaded);
  ScanResult r;
  bool any = false;
  r.malicious = count_of(*stats, "malicious", any);
  r.suspicious = count_of(*stats, "suspicious", any);
  r.harmless = count_of(*stats, "harmless", any);
  r.undetected = count_of(*stats, "undetected", any);
  // engines_total adds the four verdict counts to the four non-verdict ones, e.g.
  // {"malicious":0,"suspicious":"2","harmless":50,"timeout":1} gives 53 engines and the status
  // suspicious.
  r.engines_total = r.malicious + r.suspicious + r.harmless + r.undetected;
  for (const char* other : {"timeout", "type-unsupported", "failure", "confirmed-timeout"}) {
    r.engines_total += count_of(*stats, other, any);
  }
  // Only when none of the eight keys was readable; a statistics object of zeros still counts as
  // clean.
  if (!any) return make("error", MALFORMED, uploaded);
  // Malicious wins over suspicious, which wins over clean.
  r.status = r.malicious > 0 ? "malicious" : r.suspicious > 0 ? "suspicious" : "clean";
  r.uploaded = uploaded;
  return r;
}

// Every 4xx and 5xx status counts as failed; callers test 404, 429 and 401 first where those mean
// something else.
bool failed(int status) { return status >= 400; }

}  // namespace

// Hashes in VT_HASH_CHUNK pieces so memory stays bounded; a read error partway through gives
// nothing with the device's error text rather than a hash of part of the file.
std::optional<std::string> file_sha256(const std::string& path, std::string& error) {
  QFile file(qs(path));
  if (!file.open(QIODevice::ReadOnly)) {
    error = u8(file.errorString());
    return std::nullopt;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(VT_HASH_CHUNK);
    if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
      error = u8(file.errorString());
      return std::nullopt;
    }
    hash.addData(chunk);
  }
  return hash.result().toHex().toStdString();
}

// Trailing slashes are stripped so that appending "/files" and the like never gives a double
// slash, e.g. ".../api/v3//" becomes ".../api/v3".
VirusTotalScanner::VirusTotalScanner(std::string api_base, ScanTimings timings, const std::atomic<bool>* cancel)
    : api_base_(trim(api_base)), timings_(timings), cancel_(cancel) {
  while (!api_base_.empty() && api_base_.back() == '/') api_base_.pop_back();
}

ScanResult VirusTotalScanner::scan(const std::string& path, const std::string& api_key, bool upload_on_unknown) const {
  try {
    // These checks come before hashing, so their records carry no sha256; a blank key gives
    // skipped, not error.
    if (trim(path).empty()) return make("error", "empty path");
    if (!QFileInfo(qs(path)).isFile()) return make("error", "file not found");
    if (trim(api_key).empty()) return make("skipped", "virustotal api key missing");
    std::string hash_error;
    const std::optional<std::string> sha = file_sha256(path, hash_error);
    if (!sha) return make("error", "sha256 failed: " + hash_error);

    HttpClient client;
    const QUrl origin(qs(api_base_));
    // Each request carries the trimmed key as x-apikey, tied to the origin of the API base,
    // together with the shared timeout, the reply size cap and the cancel flag.
    const auto exchange = [&](const QUrl& url) {
      HttpExchange e;
      e.url = url;
      e.secret_name = "x-apikey";
      e.secret_value = QByteArray::fromStdString(trim(api_key));
      e.secret_origin = origin;
      e.timeout = timings_.request_timeout;
      e.max_reply_bytes = MAX_API_REPLY_BYTES;
      e.cancel = cancel_;
      return e;
    };
    const auto api = [&](const std::string& tail) { return QUrl(qs(api_base_ + tail)); };
    // Stamps the hash on every record returned after hashing succeeded.
    const auto finish = [&](ScanResult r) {
      r.sha256 = *sha;
      return r;
    };

    const HttpOutcome lookup = client.run(exchange(api("/files/" + *sha)));
    if (!lookup.answered) return finish(make("error", lookup.error));
    // A 404 means the service does not know the hash; without upload permission the result is
    // unknown rather than error.
    if (lookup.status == 404) {
      if (!upload_on_unknown) return finish(make("unknown", "hash not found"));
      const std::int64_t size = QFileInfo(qs(path)).size();
      QUrl target = api("/files");
      // Files above VT_DIRECT_UPLOAD_LIMIT need an upload address asked for first; up to that
      // limit the POST goes straight to /files.
      if (size > VT_DIRECT_UPLOAD_LIMIT) {
        const HttpOutcome asked = client.run(exchange(api("/files/upload_url")));
        if (!asked.answered) return finish(make("unknown", "upload_url failed: " + asked.error, false));
        if (asked.status == 429) return finish(make("rate_limited", "api rate limit", false));
        if (asked.status == 401) return finish(make("error", "invalid api key", false));
        if (failed(asked.status)) return finish(make("unknown", "upload_url http " + std::to_string(asked.status), false));
        std::string address;
        // The address is data itself when that is a string, otherwise the first non-empty text
        // among the nested paths; a body that is not JSON leaves it empty.
        if (const auto reply = parse_body(asked.body)) {
          if (const Json* data = at_path(*reply, {"data"}); data != nullptr && data->is_string()) {
            address = trim(data->get<std::string>());
          } else {
            for (const auto& keys : std::array<std::initializer_list<const char*>, 6>{
                     {{"data", "upload_url"}, {"data", "url"}, {"data", "link"}, {"data", "links", "upload"},
                      {"data", "links", "self"}, {"data", "links", "url"}}}) {
              address = text_at(*reply, keys);
              if (!address.empty()) break;
            }
          }
        }
        // Only a valid http or https address is accepted; anything else ends the check as unknown
        // with uploaded false.
        const QUrl parsed(qs(address));
        if (address.empty() || !parsed.isValid() ||
            (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))) {
          return finish(make("unknown", "upload_url missing", false));
        }
        target = parsed;
      }
      HttpExchange upload = exchange(target);
      upload.method = "POST";
      const QString file_path = qs(path);
      // The body comes from a factory that returns nothing when the file cannot be opened; the
      // QFile is a child of the multipart, so it is freed with it.
      upload.body = [file_path]() -> std::unique_ptr<QHttpMultiPart> {
        auto parts = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        auto* file = new QFile(file_path, parts.get());
        if (!file->open(QIODevice::ReadOnly)) return nullptr;
        QHttpPart part;
        QString name = QFileInfo(file_path).fileName();
        // A double quote would end the quoted filename early, so it becomes an underscore.
        name.replace(QLatin1Char('"'), QLatin1Char('_'));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        part.setBodyDevice(file);  // streamed, never read whole
        parts->append(part);
        return parts;
      };
      // An upload of a large file takes longer than a lookup.
      upload.timeout = std::max(timings_.request_timeout,
                                timings_.request_timeout * (1 + size / VT_DIRECT_UPLOAD_LIMIT));
      // The timeout just set grows by one request timeout per whole VT_DIRECT_UPLOAD_LIMIT of
      // size. With 20 s and a 100 MiB file, 100/32 gives 3, so 20 s × 4 = 80 s; a 10 MiB file
      // keeps 20 s.
      const HttpOutcome sent = client.run(upload);
      if (!sent.answered) return finish(make("unknown", "upload failed: " + sent.error, false));
      if (sent.status == 429) return finish(make("rate_limited", "api rate limit", false));
      if (sent.status == 401) return finish(make("error", "invalid api key", false));
      if (sent.status == 413) return finish(make("unknown", "file too large for current virustotal upload limit", false));
      if (failed(sent.status)) return finish(make("unknown", "upload http " + std::to_string(sent.status), false));
      // From here on, uploaded is true, because the file was accepted; later failures still report
      // that it was sent.
      const auto accepted = parse_body(sent.body);
      const std::string analysis = accepted ? text_at(*accepted, {"data", "id"}) : std::string();
      if (analysis.empty()) return finish(make("unknown", "upload accepted but analysis id missing", true));

      QElapsedTimer waited;
      waited.start();
      // Returns false once the total analysis wait is used up or the cancel flag is seen, which
      // ends the poll loop with "analysis timeout".
      const auto wait_more = [&] {
        const qint64 left = timings_.analysis_wait.count() - waited.elapsed();
        if (left <= 0) return false;
        // Waits in short steps so that a cancelled scan ends at once.
        QElapsedTimer pause;
        pause.start();
        const qint64 step = std::min<qint64>(left, timings_.poll_interval.count());
        while (pause.elapsed() < step) {
          if (cancel_ != nullptr && cancel_->load()) return false;
          QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, step - pause.elapsed() + 1)));
        }
        return true;
      };
      // The id is percent-encoded so that it stays a single path segment after /analyses/.
      const QString id = QString::fromUtf8(QUrl::toPercentEncoding(qs(analysis)));
      while (waited.elapsed() < timings_.analysis_wait.count()) {
        const HttpOutcome polled = client.run(exchange(QUrl(qs(api_base_) + QStringLiteral("/analyses/") + id)));
        if (polled.answered && polled.status == 429) return finish(make("rate_limited", "api rate limit", true));
        if (polled.answered && polled.status == 401) return finish(make("error", "invalid api key", true));
        // A reply that is unanswered, fails with a status other than 429 or 401, is not JSON or is
        // not yet completed is not final: the loop waits and polls again.
        if (polled.answered && !failed(polled.status)) {
          const auto reply = parse_body(polled.body);
          if (reply && text_at(*reply, {"data", "attributes", "status"}) == "completed") {
            const Json* stats = at_path(*reply, {"data", "attributes", "stats"});
            // Falls back to last_analysis_stats when the analysis reply has no stats.
            if (stats == nullptr) stats = at_path(*reply, {"data", "attributes", "last_analysis_stats"});
            return finish(from_stats(stats, true));
          }
        }
        if (!wait_more()) break;
      }
      return finish(make("unknown", "analysis timeout", true));
    }
    // Failures of the lookup itself are errors, unlike upload failures, which report unknown; the
    // 404 case was handled above.
    if (lookup.status == 429) return finish(make("rate_limited", "api rate limit"));
    if (lookup.status == 401) return finish(make("error", "invalid api key"));
    if (failed(lookup.status)) return finish(make("error", "http " + std::to_string(lookup.status)));
    const auto reply = parse_body(lookup.body);
    if (!reply) return finish(make("error", MALFORMED));
    // uploaded stays unset because the lookup alone gave the answer.
    return finish(from_stats(at_path(*reply, {"data", "attributes", "last_analysis_stats"}), std::nullopt));
  } catch (const std::exception& error) {
    return make("error", error.what());
  } catch (...) {
    return make("error", "unknown error");
  }
}

}  // namespace qm
