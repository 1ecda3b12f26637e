/*
 * Drives real qbittorrent-nox and transmission-daemon processes to leave their on-disk profiles
 * behind for tests. Each make_*_profile writes the client's configuration under order.home and
 * starts it through ClientProcess, with an environment confined to that home. It then polls the
 * client's local API until it answers, adds the .torrent files ADD_CHUNK at a time, waits until
 * all of them are checked and applies the requested pauses (and, for qBittorrent, the renames).
 * Finally it ends the process with SIGTERM so the client writes its resume data. Every wait is
 * bounded by order.bound, and each failure returns a short message rather than throwing.
 */
#include "support/client_profiles.h"

#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/json.h"
#include "utils/portable_paths.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <fstream>
#include <optional>

namespace qm::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Files per request: one request per file is slow with a thousand, one
// request with all of them makes a long command line or a large body.
constexpr std::size_t ADD_CHUNK = 100;

std::string text(const fs::path& path) { return path_text(path); }
QString qtext(const fs::path& path) { return QString::fromStdString(text(path)); }

// A client process, ended by its pid.
class ClientProcess {
 public:
  // The environment is built from scratch rather than inherited, so the client sees only these
  // variables, and its XDG config, data and cache folders all land under home. Standard output
  // truncates the log file and standard error appends to that same file.
  ClientProcess(const QString& program, const QStringList& arguments, const fs::path& home, const fs::path& log) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), qtext(home));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), qtext(home / ".config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), qtext(home / ".local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), qtext(home / ".cache"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(qtext(log));
    process_.setStandardErrorFile(qtext(log), QIODevice::Append);
    process_.start(program, arguments);
    // The result is not checked; if the start failed, stop() sees no pid and returns true.
    process_.waitForStarted(10000);
  }
  // Ending the client here means any early return from a make_* function still stops it, waiting
  // up to a minute.
  ~ClientProcess() { (void)stop(60s); }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // Ends it the way a user's session ends it, so it writes its resume data.
  bool stop(std::chrono::seconds bound) {
    const qint64 pid = process_.processId();
    // A client that never started or has already exited counts as ended.
    if (pid <= 0 || process_.state() == QProcess::NotRunning) return true;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool ended = wait_until_ended(static_cast<pid_t>(pid), bound);
    // SIGKILL follows only when the bound runs out, and stop() then reports false even though the
    // process is gone.
    if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Lets QProcess collect the exit, so it reaches NotRunning before the object is destroyed.
    process_.waitForFinished(10000);
    return ended;
  }

 private:
  QProcess process_;
};

std::optional<QByteArray> finish(QNetworkReply* reply) {
  // The event loop is pumped for up to 30 seconds, because the reply only makes progress while
  // events are processed.
  const bool finished = pump_until([reply] { return reply->isFinished(); }, 30s);
  std::optional<QByteArray> body;
  // A reply that finished with any error, including an HTTP error status, yields no body, so
  // callers treat it the same as no answer.
  if (finished && reply->error() == QNetworkReply::NoError) body = reply->readAll();
  // An unfinished reply is aborted before deletion so it does not keep running.
  if (!finished) reply->abort();
  reply->deleteLater();
  // deleteLater needs an event loop turn, so one is given here before the caller's manager goes
  // out of scope.
  pump_queued(1);
  return body;
}

std::optional<QByteArray> http_get(const QString& url) {
  QNetworkAccessManager manager;
  return finish(manager.get(QNetworkRequest{QUrl(url)}));
}

std::optional<QByteArray> http_post(const QString& url, const QByteArray& form) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  return finish(manager.post(request, form));
}

// qBittorrent's Web API takes many .torrent files in one form.
std::optional<QByteArray> http_post_torrents(const QString& url, const std::vector<fs::path>& files,
                                             const fs::path& save) {
  QNetworkAccessManager manager;
  // The form lives on the heap because the post reads it after this function hands it over.
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  const auto field = [form](const QString& name, const QByteArray& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value);
    form->append(part);
  };
  field(QStringLiteral("savepath"), QByteArray::fromStdString(text(save)));
  field(QStringLiteral("autoTMM"), "false");
  field(QStringLiteral("paused"), "false");
  for (const fs::path& file : files) {
    QFile torrent(qtext(file));
    if (!torrent.open(QIODevice::ReadOnly)) {
      // If any file cannot be read, nothing is sent and the form, still unowned at this point, is
      // deleted here.
      delete form;
      return std::nullopt;
    }
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-bittorrent"));
    // Each file becomes its own "torrents" part carrying its file name, so one request adds the
    // whole chunk.
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"torrents\"; filename=\"%1\"")
                       .arg(QString::fromStdString(file.filename().string())));
    part.setBody(torrent.readAll());
    form->append(part);
  }
  QNetworkReply* reply = manager.post(QNetworkRequest{QUrl(url)}, form);
  // Parenting the form to the reply ties its lifetime to the reply, which finish() deletes.
  form->setParent(reply);
  return finish(reply);
}

std::string run_program(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // A program still running after two minutes is killed and yields an empty string, the same as no
  // output. Only standard output is returned.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished(5000);
    return {};
  }
  return process.readAllStandardOutput().toStdString();
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  // The search restarts one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa". An empty needle counts haystack.size() + 1.
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

bool client_programs_installed() {
  // Only the fixed install paths are checked; nothing is run.
  return fs::exists(QBITTORRENT_NOX) && fs::exists(TRANSMISSION_DAEMON) && fs::exists(TRANSMISSION_REMOTE);
}

fs::path qbittorrent_backup_folder(const fs::path& home) { return home / ".local/share/qBittorrent/BT_backup"; }

fs::path transmission_torrents_folder(const fs::path& home) {
  return home / ".config/transmission-daemon/torrents";
}

std::string make_qbittorrent_profile(const ClientProfileOrder& order) {
  // The web UI and peer listening each get their own loopback port.
  const int web_port = free_loopback_port();
  const int listen_port = free_loopback_port();
  fs::create_directories(order.home / ".config/qBittorrent");
  std::ofstream conf(order.home / ".config/qBittorrent/qBittorrent.conf");
  // The client is bound to lo, with DHT, local discovery, peer exchange, UPnP and port forwarding
  // all off. WebUI\LocalHostAuth=false lets the API calls below work without logging in.
  conf << "[LegalNotice]\nAccepted=true\n\n"
       << "[BitTorrent]\nSession\\DHTEnabled=false\nSession\\LSDEnabled=false\nSession\\PeXEnabled=false\n"
       << "Session\\Interface=lo\nSession\\InterfaceName=lo\nSession\\InterfaceAddress=127.0.0.1\n"
       << "Session\\Port=" << listen_port << "\nSession\\DefaultSavePath=" << text(order.save) << "\n"
       << "Session\\TempPathEnabled=false\nSession\\Preallocation=false\nSession\\AddTrackersEnabled=false\n"
       << "Session\\QueueingSystemEnabled=false\n"
       // One torrent checked at a time starts one check a second: a thousand
       // tiny torrents would take a quarter of an hour.
       << "Session\\MaxActiveCheckingTorrents=64\n\n"
       << "[Network]\nPortForwardingEnabled=false\n\n"
       << "[Preferences]\nConnection\\ResolvePeerCountries=false\nConnection\\UPnP=false\nWebUI\\Enabled=true\n"
       << "WebUI\\Address=127.0.0.1\nWebUI\\Port=" << web_port << "\nWebUI\\LocalHostAuth=false\n"
       << "WebUI\\UseUPnP=false\n\n"
       << "[RSS]\nSession\\EnableProcessing=false\nAutoDownloader\\EnableProcessing=false\n";
  conf.close();
  ClientProcess client(QString::fromUtf8(QBITTORRENT_NOX),
                       {QStringLiteral("--webui-port=%1").arg(web_port), QStringLiteral("--skip-dialog=true")},
                       order.home, order.home / "qbittorrent.log");
  const QString base = QStringLiteral("http://127.0.0.1:%1/api/v2/").arg(web_port);
  // Polls app/version every 100 ms until the Web API answers or order.bound runs out.
  if (!wait_until([&] { return http_get(base + QStringLiteral("app/version")).has_value(); }, order.bound, 100ms)) {
    return "qbittorrent-nox's Web API did not answer";
  }
  // The files are sliced into chunks, so 250 files go as [0,100), [100,200) and [200,250).
  for (std::size_t first = 0; first < order.files.size(); first += ADD_CHUNK) {
    const std::vector<fs::path> chunk(order.files.begin() + static_cast<std::ptrdiff_t>(first),
                                      order.files.begin() +
                                          static_cast<std::ptrdiff_t>(std::min(order.files.size(), first + ADD_CHUNK)));
    const auto answer = http_post_torrents(base + QStringLiteral("torrents/add"), chunk, order.save);
    // Any chunk whose trimmed answer is not exactly "Ok." fails the whole profile; chunks sent
    // before it stay added.
    if (!answer || answer->trimmed() != "Ok.") return "qbittorrent-nox refused the torrents";
  }
  // Every torrent in, none checking any more.
  const auto settled = [&] {
    const auto body = http_get(base + QStringLiteral("torrents/info"));
    if (!body) return false;
    const Json list = Json::parse(body->toStdString(), nullptr, false);
    // Unparsable JSON is not an array, and the wait ends only once the list holds exactly as many
    // torrents as files were given.
    if (!list.is_array() || list.size() != order.files.size()) return false;
    for (const Json& torrent : list) {
      const std::string state = torrent.value("state", "");
      // rfind(x, 0) == 0 is a prefix test, so every state beginning with "checking" counts as
      // still busy.
      if (state.rfind("checking", 0) == 0 || state == "allocating" || state == "metaDL" || state == "moving" ||
          state == "queuedForChecking" || state == "unknown") {
        return false;
      }
    }
    return true;
  };
  if (!wait_until(settled, order.bound, 250ms)) return "qbittorrent-nox did not take and check the torrents";
  const auto info = [&](const std::string& hash) {
    const auto body = http_get(base + QStringLiteral("torrents/info?hashes=") + QString::fromStdString(hash));
    const Json list = body ? Json::parse(body->toStdString(), nullptr, false) : Json();
    // Returns the one matching torrent's JSON, or a null Json when the request fails or the hash
    // does not match exactly one torrent.
    return list.is_array() && list.size() == 1 ? list[0] : Json();
  };
  for (const std::string& hash : order.paused) {
    if (!http_post(base + QStringLiteral("torrents/pause"), "hashes=" + QByteArray::fromStdString(hash))) {
      return "qbittorrent-nox did not pause";
    }
    // The pause is confirmed by polling each torrent's state until it begins with "paused".
    if (!wait_until([&] { return info(hash).value("state", "").rfind("paused", 0) == 0; }, order.bound, 200ms)) {
      return "qbittorrent-nox did not report the pause";
    }
  }
  for (const auto& [hash, name] : order.renamed) {
    // The name is percent-encoded so spaces, & and = in it survive the form body.
    const QByteArray form = "hash=" + QByteArray::fromStdString(hash) +
                            "&name=" + QUrl::toPercentEncoding(QString::fromStdString(name));
    if (!http_post(base + QStringLiteral("torrents/rename"), form)) return "qbittorrent-nox did not rename";
    if (!wait_until([&] { return info(hash).value("name", "") == name; }, order.bound, 200ms)) {
      return "qbittorrent-nox did not report the new name";
    }
  }
  // A client that had to be killed may not have written its resume data, so that case is a failure
  // too.
  if (!client.stop(order.bound)) return "qbittorrent-nox did not end";
  return {};
}

std::string make_transmission_profile(const ClientProfileOrder& order) {
  // Renames are refused before any file is written or any process is started.
  if (!order.renamed.empty()) return "the transmission-daemon profile takes no renames";
  const int rpc_port = free_loopback_port();
  const int peer_port = free_loopback_port();
  const fs::path config = order.home / ".config/transmission-daemon";
  fs::create_directories(config);
  // download-dir is the data folder, so torrents added without a folder of their own are checked
  // against order.save.
  const Json settings = {{"dht-enabled", false},
                         {"lpd-enabled", false},
                         {"pex-enabled", false},
                         {"port-forwarding-enabled", false},
                         {"utp-enabled", false},
                         {"bind-address-ipv4", "127.0.0.1"},
                         {"bind-address-ipv6", "::1"},
                         {"peer-port", peer_port},
                         {"peer-port-random-on-start", false},
                         {"rpc-enabled", true},
                         {"rpc-bind-address", "127.0.0.1"},
                         {"rpc-port", rpc_port},
                         {"rpc-whitelist-enabled", true},
                         {"rpc-whitelist", "127.0.0.1"},
                         {"rpc-authentication-required", false},
                         {"download-dir", text(order.save)},
                         {"incomplete-dir-enabled", false},
                         {"watch-dir-enabled", false},
                         {"blocklist-enabled", false},
                         {"rename-partial-files", false},
                         {"start-added-torrents", true},
                         {"trash-original-torrent-files", false}};
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // reads it.
  std::ofstream(config / "settings.json") << settings.dump(2);
  // -f keeps the daemon in the foreground, so the pid QProcess holds is the daemon's own; -g
  // points it at the config folder.
  ClientProcess client(QString::fromUtf8(TRANSMISSION_DAEMON),
                       {QStringLiteral("-f"), QStringLiteral("-g"), qtext(config)}, order.home,
                       order.home / "transmission.log");
  const QString address = QStringLiteral("127.0.0.1:%1").arg(rpc_port);
  // Every transmission-remote call gets the daemon's host:port as its first argument.
  const auto remote = [&](QStringList arguments) {
    arguments.prepend(address);
    return run_program(QString::fromUtf8(TRANSMISSION_REMOTE), arguments);
  };
  // The "-l" listing ends with a Sum: line once the RPC answers; until then the output, or an
  // empty string, lacks it.
  if (!wait_until([&] { return remote({QStringLiteral("-l")}).find("Sum:") != std::string::npos; }, order.bound,
                  100ms)) {
    return "transmission-daemon's RPC did not answer";
  }
  // One transmission-remote run adds a chunk of files (an -a before each,
  // one RPC call each); they go to the daemon's download-dir, the data folder.
  for (std::size_t first = 0; first < order.files.size(); first += ADD_CHUNK) {
    const std::size_t end = std::min(order.files.size(), first + ADD_CHUNK);
    QStringList arguments;
    for (std::size_t i = first; i < end; ++i) arguments << QStringLiteral("-a") << qtext(order.files[i]);
    // A chunk succeeds only when the output holds one "success" per file in it, for example 100
    // for a full chunk.
    if (occurrences(remote(arguments), "success") != end - first) return "transmission-daemon refused torrents";
  }
  // One line per torrent, none verifying or waiting to.
  const auto settled = [&] {
    const std::string list = remote({QStringLiteral("-l")});
    // The listing has a header line and a Sum: line besides one line per torrent, so 3 torrents
    // give 5 newlines.
    return occurrences(list, "\n") == order.files.size() + 2 && list.find("Verif") == std::string::npos &&
           list.find("Will Verify") == std::string::npos;
  };
  if (!wait_until(settled, order.bound, 250ms)) return "transmission-daemon did not verify the torrents";
  for (const std::string& hash : order.paused) {
    (void)remote({QStringLiteral("-t"), QString::fromStdString(hash), QStringLiteral("-S")});
    const auto stopped = [&] {
      return remote({QStringLiteral("-t"), QString::fromStdString(hash), QStringLiteral("-i")})
                 .find("State: Stopped") != std::string::npos;
    };
    if (!wait_until(stopped, order.bound, 200ms)) return "transmission-daemon did not stop the torrent";
  }
  // Ending within the bound is required, because the resume data is written on a graceful exit.
  if (!client.stop(order.bound)) return "transmission-daemon did not end";
  return {};
}

}  // namespace qm::test
