// The properties dialog against a real swarm on 127.0.0.1: a seeder on the
// engine library, this program's engine downloading, and aria2c and
// qbittorrent-nox joining through the same tracker (DHT, local discovery,
// peer exchange, UPnP and NAT-PMP off everywhere). The peers query names
// every client with its flags, the piece map fills while the download goes
// on, the dialog's tables update in place, and a tracker edit reaches the
// engine and the stored session, which a restart reads back.
#include "core/engine/torrent_core.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "session/properties/properties_source.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "ui/properties/properties_dialog.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <QCheckBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;
using test::wait_until;

constexpr std::size_t KiB = 1024;
// 96 pieces of 16 KiB make 1 536 KiB of payload; the piece map checks compare the held count with
// this number.
constexpr int PIECES = 96;  // of 16 KiB

// A peer client started for the test and ended by its own process id.
class PeerProcess {
 public:
  // The environment starts empty: only PATH, HOME, the XDG folders below home and LANG, so the
  // client keeps its configuration and cache inside the test's folder.
  PeerProcess(const QString& program, const QStringList& args, const fs::path& home) {
    process_.setProgram(program);
    process_.setArguments(args);
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / ".config").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / ".local").string()));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home / ".cache").string()));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Both channels, merged, go to output.log in the home folder.
    process_.setStandardOutputFile(QString::fromStdString((home / "output.log").string()));
    process_.start();
    // The result is not checked here; the tests ask running() afterwards.
    process_.waitForStarted(10000);
  }
  // Kills only a process still running, and waits up to 5 s for it; the clients are locals of the
  // test bodies, so this runs before the fixture's temporary root goes.
  ~PeerProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
};

// Only checks that the path exists, not that the program runs.
bool has_program(const char* path) { return fs::exists(path); }

std::unique_ptr<PeerProcess> start_aria2(const fs::path& dir, const fs::path& torrent, int port) {
  fs::create_directories(dir / "downloads");
  const QStringList args = {
      QStringLiteral("--no-conf=true"), QStringLiteral("--enable-dht=false"), QStringLiteral("--enable-dht6=false"),
      QStringLiteral("--bt-enable-lpd=false"), QStringLiteral("--enable-peer-exchange=false"),
      QStringLiteral("--disable-ipv6=true"), QStringLiteral("--async-dns=false"),
      QStringLiteral("--interface=127.0.0.1"), QStringLiteral("--listen-port=%1").arg(port),
      QStringLiteral("--seed-time=600"), QStringLiteral("--check-integrity=false"),
      QStringLiteral("--bt-save-metadata=false"), QStringLiteral("--file-allocation=none"),
      // Slow enough that it is still a leecher (a peer, not a seed) when listed.
      QStringLiteral("--max-overall-download-limit=48K"),
      QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"),
      QStringLiteral("--dir=%1").arg(QString::fromStdString((dir / "downloads").string())),
      QString::fromStdString(torrent.string())};
  return std::make_unique<PeerProcess>(QStringLiteral("/usr/bin/aria2c"), args, dir);
}

std::unique_ptr<PeerProcess> start_qbittorrent(const fs::path& dir, const fs::path& torrent, int port, int web_port) {
  const fs::path profile = dir / "profile";
  const fs::path config = profile / "qBittorrent" / "config";
  fs::create_directories(config);
  fs::create_directories(dir / "downloads");
  // Written before the start: notice accepted, TCP only, loopback interface and the given port, no
  // added trackers, no queueing, a 48 KiB/s download cap, and a Web UI on its own port without
  // localhost authentication.
  std::ofstream(config / "qBittorrent.conf")
      << "[LegalNotice]\nAccepted=true\n\n"
      << "[BitTorrent]\nSession\\BTProtocol=TCP\nSession\\DHTEnabled=false\nSession\\LSDEnabled=false\n"
      << "Session\\PeXEnabled=false\nSession\\Interface=lo\nSession\\InterfaceName=lo\n"
      << "Session\\InterfaceAddress=127.0.0.1\nSession\\Port=" << port << "\n"
      << "Session\\DefaultSavePath=" << (dir / "downloads").string() << "\n"
      << "Session\\AddTrackersEnabled=false\nSession\\QueueingSystemEnabled=false\n"
      << "Session\\MultiConnectionsPerIp=true\nSession\\GlobalDLSpeedLimit=48\n\n"
      << "[Network]\nPortForwardingEnabled=false\n\n"
      << "[Preferences]\nConnection\\ResolvePeerCountries=false\nWebUI\\Enabled=true\n"
      << "WebUI\\Address=127.0.0.1\nWebUI\\Port=" << web_port << "\nWebUI\\LocalHostAuth=false\n"
      << "WebUI\\UseUPnP=false\n";
  // The profile folder holds the config written above; the Web UI port is given on the command
  // line as well.
  const QStringList args = {QStringLiteral("--profile=%1").arg(QString::fromStdString(profile.string())),
                            QStringLiteral("--webui-port=%1").arg(web_port),
                            QStringLiteral("--save-path=%1").arg(QString::fromStdString((dir / "downloads").string())),
                            QString::fromStdString(torrent.string())};
  return std::make_unique<PeerProcess>(QStringLiteral("/usr/bin/qbittorrent-nox"), args, dir);
}

// Returns the first peer whose client string contains part, or null if none does.
const PeerRecord* find_client(const std::vector<PeerRecord>& peers, const std::string& part) {
  for (const PeerRecord& p : peers)
    if (p.client.find(part) != std::string::npos) return &p;
  return nullptr;
}

int have_count(const std::vector<PieceRecord>& pieces) {
  return static_cast<int>(std::count_if(pieces.begin(), pieces.end(), [](const PieceRecord& p) { return p.have; }));
}

class PropertiesSwarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pattern data under seed 28 with 16 KiB pieces, so the file splits into exactly PIECES
    // pieces.
    builder_ = TorrentBuilder::single_file("swarm.bin", test::pattern_data(PIECES * 16 * KiB, 28)).piece_length(16 * KiB);
    hash_ = builder_.build().info_hash;
    // The swarm seeds before the leecher exists; torrent_ is the swarm's torrent file, which all
    // three downloading clients are given.
    ASSERT_TRUE(swarm_.start(builder_));
    torrent_ = swarm_.torrent_file(builder_);

    config_ = test::loopback_engine_config(root_.path() / "Downloads");
    config_["ui"]["language"] = "en";
    // The downloading engine runs inside the test process as a TorrentCore, which the tests query
    // directly.
    leecher_ = std::make_unique<TorrentCore>(config_, test::loopback_engine_options());
  }

  test::TempRoot root_;
  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "x");
  // Declared after root_, so it is built from root_'s path and destroyed before it.
  test::LoopbackSwarm swarm_{root_.path()};
  std::string hash_;
  fs::path torrent_;
  Json config_;
  std::unique_ptr<TorrentCore> leecher_;
};

TEST_F(PropertiesSwarmTest, peers_of_three_clients_are_named_with_flags_and_the_piece_map_fills) {
  if (!has_program("/usr/bin/aria2c") || !has_program("/usr/bin/qbittorrent-nox"))
    GTEST_SKIP() << "aria2c or qbittorrent-nox missing (scripts/install-deps.sh installs them)";
  // The seeder sends slowly, so the download is caught half-way.
  swarm_.set_upload_limit(hash_, 192);
  // Each client gets its own free loopback port; qBittorrent takes a second one for its Web UI.
  auto aria2 = start_aria2(root_.path() / "aria2", torrent_, test::free_loopback_port());
  auto qbt = start_qbittorrent(root_.path() / "qbt", torrent_, test::free_loopback_port(),
                               test::free_loopback_port());
  ASSERT_TRUE(aria2->running());
  ASSERT_TRUE(qbt->running());
  // Added after both clients have started; the returned hash must equal the builder's.
  ASSERT_EQ(leecher_->add_torrent_file(torrent_.string()), hash_);

  std::vector<PeerRecord> peers;
  const bool all_listed = wait_until(
      [&] {
        // Up to 200 peers per query, polled every 250 ms for up to 90 s until all three client
        // names appear.
        peers = leecher_->get_peers(hash_, 200);
        return find_client(peers, "Quillmere") != nullptr && find_client(peers, "aria2") != nullptr &&
               find_client(peers, "qBittorrent") != nullptr;
      },
      90s, 250ms);
  // Printed before the assertion, so a failure shows which clients were seen and with what flags.
  for (const PeerRecord& p : peers) std::cerr << p.ip << " " << p.client << " flags=" << p.flags << "\n";
  ASSERT_TRUE(all_listed);
  for (const PeerRecord& p : peers) {
    EXPECT_EQ(p.ip.rfind("127.0.0.1:", 0), 0U) << p.ip;
    EXPECT_FALSE(p.flags.empty());
    // Flags must be nonempty and made only of decimal digits.
    EXPECT_TRUE(std::all_of(p.flags.begin(), p.flags.end(), [](char c) { return c >= '0' && c <= '9'; })) << p.flags;
    EXPECT_GE(p.progress, 0.0);
    EXPECT_LE(p.progress, 100.0);
  }
  // The seeder runs this program's engine: named with the configured version, a seed.
  const PeerRecord* own = find_client(peers, "Quillmere");
  // The client name must begin with "Quillmere " followed by the version.
  EXPECT_EQ(own->client.rfind("Quillmere ", 0), 0U) << own->client;
  EXPECT_TRUE(own->seed);
  EXPECT_DOUBLE_EQ(own->progress, 100.0);
  EXPECT_EQ(find_client(peers, "aria2")->client.rfind("aria2/", 0), 0U);

  // The piece map: never fewer pieces held, caught between none and all, then all.
  std::vector<int> samples;
  bool midway = false;
  const bool complete = wait_until(
      [&] {
        // The limit 1 << 20 (1 048 576) is far above 96, so every piece comes back; any other size
        // means the map is not ready yet, and no sample is taken.
        const std::vector<PieceRecord> pieces = leecher_->get_pieces(hash_, 1 << 20);
        if (pieces.size() != static_cast<std::size_t>(PIECES)) return false;
        const int have = have_count(pieces);
        samples.push_back(have);
        // The first sample strictly between 0 and 96 marks the download as caught half-way; the
        // upload limit is then set to 0, and only that once.
        if (!midway && have > 0 && have < PIECES) {
          midway = true;
          // Caught half-way: the rest may come at full speed.
          swarm_.set_upload_limit(hash_, 0);
        }
        return have == PIECES;
      },
      180s, 200ms);
  // On a timeout the samples are printed, to show where the count stalled.
  if (!complete) {
    std::cerr << "held pieces over time:";
    for (const int have : samples) std::cerr << " " << have;
    std::cerr << "\n";
  }
  ASSERT_TRUE(complete);
  EXPECT_TRUE(midway);
  // The held count never fell between samples, so the sample list is in ascending order.
  EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
}

// The dialog over the same swarm: its tables fill from the engine and
// update in place, so a selected peer stays selected across refreshes;
// screenshots of every tab when QUILLMERE_SHOTS_DIR is set.
TEST_F(PropertiesSwarmTest, dialog_tabs_show_the_live_swarm_and_keep_the_selection) {
  if (!has_program("/usr/bin/aria2c") || !has_program("/usr/bin/qbittorrent-nox"))
    GTEST_SKIP() << "aria2c or qbittorrent-nox missing";
  // The seeder is slowed again, so the tables are shown while the download goes on.
  swarm_.set_upload_limit(hash_, 256);
  auto aria2 = start_aria2(root_.path() / "aria2", torrent_, test::free_loopback_port());
  auto qbt = start_qbittorrent(root_.path() / "qbt", torrent_, test::free_loopback_port(),
                               test::free_loopback_port());
  ASSERT_EQ(leecher_->add_torrent_file(torrent_.string()), hash_);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto peers = leecher_->get_peers(hash_, 200);
        return find_client(peers, "aria2") && find_client(peers, "qBittorrent") && find_client(peers, "Quillmere");
      },
      90s, 250ms));

  FixedEngineSource engines(*leecher_);
  ListRuntimeState runtime;
  // The snapshot lives as long as the loop below, so the index's pointers stay valid for both
  // dialogs.
  const std::vector<TorrentStatus> snapshot = leecher_->get_status_snapshot();  // the index points into it
  runtime._status_by_hash.index(snapshot);
  const char* shots = std::getenv("QUILLMERE_SHOTS_DIR");
  // The whole check runs twice, once with English and once with Russian text.
  for (const std::string language : {"en", "ru"}) {
    PropertiesSource source(engines, runtime, config_, language);
    TorrentPropertiesDialog dialog(source, hash_, "swarm.bin", nullptr, {});
    dialog.show();
    // Processes events until the peers table shows at least three rows, for up to 10 s.
    ASSERT_TRUE(test::pump_until([&] { return dialog.peers_model()->rowCount() >= 3; }, 10s));
    const QString clients = [&] {
      QStringList out;
      for (int r = 0; r < dialog.peers_model()->rowCount(); ++r)
        out << dialog.peers_model()->index(r, PEER_COL_CLIENT).data().toString();
      return out.join(QLatin1Char(' '));
    }();
    EXPECT_TRUE(clients.contains(QStringLiteral("aria2"))) << clients.toStdString();
    EXPECT_TRUE(clients.contains(QStringLiteral("qBittorrent"))) << clients.toStdString();
    EXPECT_GE(dialog.trackers_model()->rowCount(), 5);  // four special rows and the tracker

    // Select the qBittorrent row; refreshes move it, never drop it.
    QTableView* view = dialog.peers_view();
    int qbt_row = -1;
    for (int r = 0; r < dialog.peers_model()->rowCount(); ++r)
      if (dialog.peers_model()->index(r, PEER_COL_CLIENT).data().toString().contains(QStringLiteral("qBittorrent")))
        qbt_row = r;
    ASSERT_GE(qbt_row, 0);
    // The key from KeyRole names the peer whatever its row number, so the selection can be
    // compared after refreshes.
    const QString key = dialog.peers_model()->index(qbt_row, 0).data(KeyedRowsModel::KeyRole).toString();
    view->selectionModel()->select(dialog.peers_model()->index(qbt_row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    int resets = 0;
    // Counts full resets; zero after three refreshes means the rows were updated in place.
    QObject::connect(dialog.peers_model(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    // Text typed into the tracker editor must survive the refreshes as well.
    dialog.tracker_editor()->appendPlainText(QStringLiteral("udp://typing.example:1/announce"));
    for (int i = 0; i < 3; ++i) dialog.refresh_live();
    EXPECT_EQ(resets, 0);
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data(KeyedRowsModel::KeyRole).toString(), key);
    EXPECT_TRUE(dialog.tracker_editor()->toPlainText().contains(QStringLiteral("typing.example")));

    if (shots != nullptr) {
      // Screenshots only when the variable is set, taken after the piece map has cells.
      ASSERT_TRUE(test::pump_until([&] { return !dialog.piece_map()->cells().empty(); }, 10s));
      dialog.refresh_live();
      for (int tab = 0; tab < dialog.tabs()->count(); ++tab) {
        dialog.tabs()->setCurrentIndex(tab);
        test::pump_for(300ms);
        // The file is named <dir>/<language>_tab<index>.png, for example en_tab0.png.
        const QString file = QStringLiteral("%1/%2_tab%3.png").arg(QString::fromUtf8(shots)).arg(
            QString::fromStdString(language)).arg(tab);
        dialog.grab().save(file);
      }
    }
  }
}

// Tracker edits: an invalid URL is refused with its message and changes
// nothing; a valid list reaches the engine and the stored session entry,
// and a restart of the window side reads it back.
TEST_F(PropertiesSwarmTest, tracker_edit_reaches_engine_and_session_and_survives_restart) {
  // Here no other clients are needed; the torrent starts with the swarm's tracker as its only
  // tracker.
  ASSERT_EQ(leecher_->add_torrent_file(torrent_.string()), hash_);
  FixedEngineSource engines(*leecher_);
  const std::string replaced = "udp://127.0.0.1:6969/announce";
  {
    ListRuntimeState runtime;
    SessionStore store;
    // Inside this scope, so this session and its writer are destroyed before the second session
    // reads the store.
    SessionPersistence session(runtime, store, std::make_unique<SessionStoreAsyncWriter>(store), engines, config_);
    session._load_session_entries();
    // Remembered first, so the session holds an entry for the apply to update.
    session._remember_torrent(hash_, torrent_.string(), "", (root_.path() / "Downloads").string());
    PropertiesSource source(engines, runtime, config_, "en");

    // One valid URL and two invalid (an ftp scheme and no scheme at all): the whole list is
    // refused.
    const PropertiesApplyResult refused =
        source.apply(hash_, {swarm_.tracker().announce_url(), "ftp://nowhere/announce", "tracker.example/announce"},
                     false, &session);
    EXPECT_FALSE(refused.trackers_applied);
    // The message lists the invalid URLs in input order, joined by ", ".
    EXPECT_EQ(refused.error, t_in("en", "prop_tracker_invalid",
                                  {{"urls", "ftp://nowhere/announce, tracker.example/announce"}}));
    // The refused apply left the engine with only the swarm's tracker.
    ASSERT_EQ(leecher_->get_trackers(hash_).size(), 1U);
    EXPECT_EQ(leecher_->get_trackers(hash_).front().url, swarm_.tracker().announce_url());

    // The new list puts replaced first; the engine must keep this order.
    const PropertiesApplyResult applied =
        source.apply(hash_, {replaced, swarm_.tracker().announce_url()}, false, &session);
    EXPECT_TRUE(applied.trackers_applied);
    EXPECT_TRUE(applied.error.empty()) << applied.error;
    std::vector<std::string> urls;
    for (const TrackerRecord& r : leecher_->get_trackers(hash_)) urls.push_back(r.url);
    EXPECT_EQ(urls, (std::vector<std::string>{replaced, swarm_.tracker().announce_url()}));
    EXPECT_EQ(leecher_->get_torrent_options(hash_).dht_enabled, false);
    // Persist, flush (which must succeed), then close the writer, so the entry is in the store
    // before the second session loads it.
    session._persist_current_session();
    ASSERT_TRUE(session._flush_session_save());
    session._close_session_writer();
  }
  ListRuntimeState runtime;
  SessionStore store;
  // No writer: this session only reads the stored entries.
  SessionPersistence session(runtime, store, nullptr, engines, config_);
  session._load_session_entries();
  // at throws if the entry is missing, which fails the test.
  const Json& entry = runtime._session_entries.at(hash_);
  EXPECT_EQ(entry.at("trackers"), Json::array({replaced, swarm_.tracker().announce_url()}));
  EXPECT_EQ(entry.at("dht_enabled"), false);
}

}  // namespace
}  // namespace qm
