// Why the threaded disk layer is safe
// ====================================
// The library calls a disk_interface from its network thread only, and its
// pread/pwrite back-end (posix_disk_io, libtorrent 2.0) is written for that:
// every call does its file work at once on the calling thread and posts the
// completion handler to the network io_context. This layer calls that
// back-end ("inner") from its worker threads and, for peer reads, from the
// network thread. The library documents none of this; the argument below
// rests on the 2.0 sources of posix_disk_io, posix_storage and
// posix_part_file, and the build refuses any other library series (see the
// static_assert below) until it has been checked again.
//
// Threads: the network thread (every disk_interface call, and the inline
// peer read), 2-4 workers (queued jobs), and at shutdown the caller of a job
// that arrives after the workers are gone.
//
// 1. files_mutex_ (shared_mutex) orders every use of `inner`. Reads and
//    hashes (async_read, async_hash, async_hash2) hold it shared; everything
//    that creates, writes, moves, renames, deletes, re-prioritises, releases
//    or checks files, and new_torrent/remove_torrent, hold it exclusively.
//    get_status holds it shared.
// 2. What a shared holder touches inside `inner`, read-only while no
//    exclusive holder exists: the torrent table m_torrents (a vector of
//    posix_storage, resized only by new_torrent and remove_torrent: exclusive),
//    and in posix_storage::read its file list (m_files, or m_mapped_files once
//    a file was renamed: exclusive), m_save_path (move: exclusive),
//    m_file_priority and m_use_partfile (set_file_priority: exclusive) and
//    posix_part_file::read, which only looks up m_piece_map (changed by
//    writes and priority changes: exclusive). Each read opens its own FILE*,
//    so no file handle is shared. stat_cache (written by writes) has its own
//    mutex in 2.0.
// 3. State of `inner` that any thread touches at any time: the disk buffer
//    pool (allocate/free/set_settings take its m_pool_mutex; send buffers are
//    freed on the network thread), the session's counters (std::atomic per
//    counter), the session settings (aux::session_settings takes its mutex in
//    every get/set) and the io_context (post() is thread-safe).
//    update_stats_counters is empty and abort does nothing in 2.0.
// 4. Ordering: jobs start in queue order; a shared job starts only when no
//    exclusive job runs or waits before it, an exclusive one only when
//    nothing runs. So a hash queued after the writes of its piece sees them,
//    and a move, rename or delete sees every job queued before it finished.
//    The inline peer read (try_lock_shared on the network thread) may
//    overtake queued jobs: the library asks peers' blocks only of pieces that
//    passed their hash check, whose hash job already ran after their writes,
//    and a change still queued behind the read has not touched the files yet,
//    so the read sees the state of before the change, as if issued earlier.
// 5. layouts_ (this layer's plain-file shortcut for v1 hashes) is written by
//    new_torrent, remove_torrent's job and forget_layout (all exclusive) and
//    read by hash jobs (shared). A layout's file_storage pointer comes from
//    the same storage_params as the inner storage's own reference and is
//    erased in the same exclusive job that destroys that storage, so it is
//    valid exactly as long as the library's own back-end needs its
//    reference. A rename, move or part-file priority turns the shortcut off
//    for good inside the exclusive job, before the network thread learns of
//    the change (and may rewrite the torrent's file names): hash jobs after it
//    go through `inner`, which has its own renamed copy.
// 6. inner_holders_ (the inner storage_holders) changes only under the
//    exclusive lock; a torrent's holder goes in remove_torrent's job, after
//    every job queued for it, so no job finds its storage gone.
// 7. queue_mutex_ guards the queue, the running counts, the stop flags,
//    queued_write_bytes_ and observers_; max_queued_write_bytes_ is atomic
//    (written on the network thread only). Disk observers are called on the
//    network thread (posted).
// 8. Lifetime: a job's handler holds what the library put in it (torrent or
//    peer connection). A torrent ends its disk use with async_stop_torrent
//    and gives its storage back (remove_torrent) only after that job's
//    handler ran; the stop job is exclusive, so every job queued for the
//    torrent has finished by then, and the file list that the inner storage
//    and layouts_ refer to is still the torrent's. This is the same lifetime
//    the library's own back-ends rely on, not a stronger one. Workers
//    keep the io_context running (network_work_) until the last queued
//    handler is posted; the destructor joins them before anything is freed.
//    Write buffers are copied, since the caller's lives only for the call.
// What the library does not guarantee: that posix_disk_io stays this way
// across versions, or that two inner calls on one storage may overlap at
// all; the rules above make overlap happen only between pure reads.
#include "core/engine/threaded_disk_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/version.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace qm::engine {

// The argument at the top of this file was checked against the 2.0 sources.
static_assert(LIBTORRENT_VERSION_MAJOR == 2 && LIBTORRENT_VERSION_MINOR == 0,
              "the threaded disk layer relies on libtorrent 2.0's posix_disk_io: check its argument again");

namespace {

namespace lt = libtorrent;

// Reads and hashes of pieces may run side by side; anything that creates,
// writes, moves or deletes files runs alone, after everything queued before it.
enum class Access { shared, exclusive };

// One block to write; adjacent blocks of a piece are written by one call.
struct WriteBlock {
  lt::storage_index_t storage{0};
  lt::peer_request request;
  std::shared_ptr<char[]> data;
  std::function<void(const lt::storage_error&)> handler;
  lt::disk_job_flags_t flags;
};

struct Job {
  Access access = Access::exclusive;
  std::function<void()> run;
  std::vector<WriteBlock> writes;  // a write job has these instead of run

  [[nodiscard]] int write_bytes() const {
    int bytes = 0;
    for (const WriteBlock& block : writes) bytes += block.request.length;
    return bytes;
  }
};

// Blocks that follow each other in one piece; one call writes them all.
constexpr int MAX_MERGED_WRITE_BYTES = 4 * 1024 * 1024;

// Each disk thread gathers merged writes in one buffer that it keeps: a
// fresh block of a few megabytes for every write can be a fresh mapping from
// the system, paid for in page faults, zeroed pages and unmapping on every
// write. A thread that has had no work for a while gives its buffer back.
constexpr auto IDLE_BUFFER_RELEASE = std::chrono::seconds(5);

std::vector<char>& merge_buffer() {
  thread_local std::vector<char> buffer;
  return buffer;
}

[[nodiscard]] bool continues(const WriteBlock& last, const WriteBlock& next) {
  return next.storage == last.storage && next.request.piece == last.request.piece &&
         next.request.start == last.request.start + last.request.length && next.flags == last.flags;
}

// Where a torrent's files lie, while they lie exactly where the metadata
// puts them below the save folder: no renamed or linked files, no part file.
struct PlainLayout {
  const lt::file_storage* files = nullptr;
  std::string save_path;
  bool plain = false;
};

[[nodiscard]] bool has_skipped_file(
    const lt::aux::vector<lt::download_priority_t, lt::file_index_t>& priorities) {
  return std::any_of(priorities.begin(), priorities.end(),
                     [](lt::download_priority_t priority) { return priority == lt::dont_download; });
}

[[nodiscard]] PlainLayout plain_layout(const lt::storage_params& params) {
  PlainLayout layout;
  layout.files = &params.files;
  layout.save_path = params.path;
  layout.plain = params.mapped_files == nullptr && !has_skipped_file(params.priorities);
  for (const lt::file_index_t file : params.files.file_range()) {
    if (params.files.file_flags(file) & lt::file_storage::flag_symlink) layout.plain = false;
  }
  return layout;
}

// Reads `size` bytes at `offset` of one file into the hasher; false on any
// failure or short read.
bool hash_file_range(const std::string& path, std::int64_t offset, std::int64_t size, lt::hasher& hasher,
                     std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(size, static_cast<std::int64_t>(buffer.size())));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got <= 0) {
      ok = false;
      break;
    }
    hasher.update(lt::span<const char>(buffer.data(), static_cast<std::ptrdiff_t>(got)));
    offset += got;
    size -= got;
  }
  ::close(fd);
  return ok;
}

// The v1 hash of a piece with one read per file it spans, instead of one
// file open per 16 KiB block. Nothing when the piece cannot be read whole;
// the library's own path then reports the error.
std::optional<lt::sha1_hash> plain_piece_hash(const PlainLayout& layout, lt::piece_index_t piece) {
  thread_local std::vector<char> buffer(1024 * 1024);
  const lt::file_storage& files = *layout.files;
  lt::hasher hasher;
  for (const lt::file_slice& slice : files.map_block(piece, 0, files.piece_size(piece))) {
    if (files.pad_file_at(slice.file_index)) {
      std::vector<char> zeros(static_cast<std::size_t>(slice.size), 0);
      hasher.update(lt::span<const char>(zeros.data(), static_cast<std::ptrdiff_t>(zeros.size())));
      continue;
    }
    if (!hash_file_range(files.file_path(slice.file_index, layout.save_path), slice.offset, slice.size,
                         hasher, buffer)) {
      return std::nullopt;
    }
  }
  return hasher.final();
}

int worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 2U, 4U));
}

class ThreadedDiskIo final : public lt::disk_interface {
 public:
  ThreadedDiskIo(lt::io_context& network, const lt::settings_interface& settings, lt::counters& counters)
      : network_(network),
        settings_(settings),
        inner_(lt::posix_disk_io_constructor(network, settings, counters)),
        network_work_(network.get_executor()) {
    read_limits();
    const int count = worker_count();
    workers_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  }

  ~ThreadedDiskIo() override { stop(true); }

  ThreadedDiskIo(const ThreadedDiskIo&) = delete;
  ThreadedDiskIo& operator=(const ThreadedDiskIo&) = delete;

  lt::storage_holder new_torrent(const lt::storage_params& params,
                                 const std::shared_ptr<void>& torrent) override {
    std::unique_lock files(files_mutex_);
    lt::storage_holder inner = inner_->new_torrent(params, torrent);
    const lt::storage_index_t index = inner;
    inner_holders_[index] = std::move(inner);
    layouts_[index] = plain_layout(params);
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override {
    // Jobs queued for the torrent still find its storage; it goes after them.
    enqueue(Access::exclusive, [this, index] {
      layouts_.erase(index);
      inner_holders_.erase(index);
    });
  }

  void async_read(lt::storage_index_t storage, const lt::peer_request& request,
                  std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                  lt::disk_job_flags_t flags) override {
    // A block read for a peer is small and mostly served from the page
    // cache: it runs at once unless files are being changed, which saves a
    // worker wake-up per 16 KiB sent.
    if (files_mutex_.try_lock_shared()) {
      std::shared_lock files(files_mutex_, std::adopt_lock);
      inner_->async_read(storage, request, std::move(handler), flags);
      return;
    }
    enqueue(Access::shared, [this, storage, request, handler = std::move(handler), flags]() mutable {
      inner_->async_read(storage, request, std::move(handler), flags);
    });
  }

  bool async_write(lt::storage_index_t storage, const lt::peer_request& request, const char* buffer,
                   std::shared_ptr<lt::disk_observer> observer,
                   std::function<void(const lt::storage_error&)> handler,
                   lt::disk_job_flags_t flags) override {
    // The caller's buffer lives only for this call.
    std::shared_ptr<char[]> copy(new char[static_cast<std::size_t>(std::max(request.length, 1))]);
    std::memcpy(copy.get(), buffer, static_cast<std::size_t>(std::max(request.length, 0)));
    bool exceeded = false;
    {
      std::lock_guard lock(queue_mutex_);
      queued_write_bytes_ += request.length;
      exceeded = queued_write_bytes_ > max_queued_write_bytes_.load();
      if (exceeded && observer) observers_.push_back(std::move(observer));
    }
    Job job;
    job.access = Access::exclusive;
    job.writes.push_back(WriteBlock{storage, request, std::move(copy), std::move(handler), flags});
    push(std::move(job));
    return exceeded;
  }

  void async_hash(lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                  lt::disk_job_flags_t flags,
                  std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
                      handler) override {
    enqueue(Access::shared, [this, storage, piece, v2, flags, handler = std::move(handler)]() mutable {
      if (v2.empty() && (flags & lt::disk_interface::v1_hash)) {
        const auto layout = layouts_.find(storage);
        if (layout != layouts_.end() && layout->second.plain) {
          if (const auto hash = plain_piece_hash(layout->second, piece)) {
            boost::asio::post(network_, [handler = std::move(handler), piece, digest = *hash] {
              handler(piece, digest, lt::storage_error());
            });
            return;
          }
        }
      }
      inner_->async_hash(storage, piece, v2, flags, std::move(handler));
    });
  }

  void async_hash2(lt::storage_index_t storage, lt::piece_index_t piece, int offset,
                   lt::disk_job_flags_t flags,
                   std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
                       handler) override {
    enqueue(Access::shared, [this, storage, piece, offset, flags, handler = std::move(handler)]() mutable {
      inner_->async_hash2(storage, piece, offset, flags, std::move(handler));
    });
  }

  void async_move_storage(
      lt::storage_index_t storage, std::string path, lt::move_flags_t flags,
      std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) override {
    enqueue(Access::exclusive,
            [this, storage, path = std::move(path), flags, handler = std::move(handler)]() mutable {
              forget_layout(storage);
              inner_->async_move_storage(storage, std::move(path), flags, std::move(handler));
            });
  }

  void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override {
    enqueue(Access::exclusive, [this, storage, handler = std::move(handler)]() mutable {
      inner_->async_release_files(storage, std::move(handler));
    });
  }

  void async_check_files(lt::storage_index_t storage, const lt::add_torrent_params* resume_data,
                         lt::aux::vector<std::string, lt::file_index_t> links,
                         std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
    enqueue(Access::exclusive,
            [this, storage, resume_data, links = std::move(links), handler = std::move(handler)]() mutable {
              inner_->async_check_files(storage, resume_data, std::move(links), std::move(handler));
            });
  }

  void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override {
    enqueue(Access::exclusive, [this, storage, handler = std::move(handler)]() mutable {
      inner_->async_stop_torrent(storage, std::move(handler));
    });
  }

  void async_rename_file(
      lt::storage_index_t storage, lt::file_index_t index, std::string name,
      std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) override {
    enqueue(Access::exclusive,
            [this, storage, index, name = std::move(name), handler = std::move(handler)]() mutable {
              forget_layout(storage);
              inner_->async_rename_file(storage, index, std::move(name), std::move(handler));
            });
  }

  void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                          std::function<void(const lt::storage_error&)> handler) override {
    enqueue(Access::exclusive, [this, storage, options, handler = std::move(handler)]() mutable {
      inner_->async_delete_files(storage, options, std::move(handler));
    });
  }

  void async_set_file_priority(lt::storage_index_t storage,
                               lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
                               std::function<void(const lt::storage_error&,
                                                  lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
                                   handler) override {
    enqueue(Access::exclusive,
            [this, storage, priorities = std::move(priorities), handler = std::move(handler)]() mutable {
              if (has_skipped_file(priorities)) forget_layout(storage);
              inner_->async_set_file_priority(storage, std::move(priorities), std::move(handler));
            });
  }

  void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t piece,
                         std::function<void(lt::piece_index_t)> handler) override {
    enqueue(Access::exclusive, [this, storage, piece, handler = std::move(handler)]() mutable {
      inner_->async_clear_piece(storage, piece, std::move(handler));
    });
  }

  void update_stats_counters(lt::counters& counters) const override {
    inner_->update_stats_counters(counters);
  }

  std::vector<lt::open_file_state> get_status(lt::storage_index_t storage) const override {
    std::shared_lock files(files_mutex_);
    return inner_->get_status(storage);
  }

  void abort(bool wait) override { stop(wait); }

  void submit_jobs() override {}

  void settings_updated() override {
    read_limits();
    inner_->settings_updated();
  }

 private:
  // Runs under the exclusive lock.
  void forget_layout(lt::storage_index_t storage) {
    if (const auto it = layouts_.find(storage); it != layouts_.end()) it->second.plain = false;
  }

  void read_limits() {
    max_queued_write_bytes_ =
        std::max(settings_.get_int(lt::settings_pack::max_queued_disk_bytes), 16 * 1024);
  }

  void enqueue(Access access, std::function<void()> run) {
    Job job;
    job.access = access;
    job.run = std::move(run);
    push(std::move(job));
  }

  void push(Job job) {
    {
      std::lock_guard lock(queue_mutex_);
      if (!workers_gone_) {
        // Busy workers take the next job without a wake-up; one that waits
        // for work needs one only when the queue was empty.
        const bool was_empty = queue_.empty();
        queue_.push_back(std::move(job));
        if (was_empty) queue_ready_.notify_one();
        return;
      }
    }
    // After shutdown a late job still runs, on the caller's thread.
    run_job(job);
    finish_write(job.write_bytes());
  }

  // Takes the front job, with the writes queued right behind it that
  // continue its last block.
  Job take_front_locked() {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    if (job.writes.empty()) return job;
    int bytes = job.write_bytes();
    while (!queue_.empty() && queue_.front().writes.size() == 1 && bytes < MAX_MERGED_WRITE_BYTES &&
           continues(job.writes.back(), queue_.front().writes.front())) {
      bytes += queue_.front().writes.front().request.length;
      job.writes.push_back(std::move(queue_.front().writes.front()));
      queue_.pop_front();
    }
    return job;
  }

  void write_blocks(std::vector<WriteBlock>& blocks) {
    if (blocks.size() == 1) {
      WriteBlock& block = blocks.front();
      inner_->async_write(block.storage, block.request, block.data.get(), nullptr, std::move(block.handler),
                          block.flags);
      return;
    }
    lt::peer_request merged = blocks.front().request;
    merged.length = 0;
    for (const WriteBlock& block : blocks) merged.length += block.request.length;
    std::vector<char>& buffer = merge_buffer();
    const auto needed = static_cast<std::size_t>(merged.length);
    if (buffer.size() < needed) {
      std::vector<char>().swap(buffer);  // nothing to keep: no copy of the old contents
      buffer.resize(std::max(needed, static_cast<std::size_t>(MAX_MERGED_WRITE_BYTES)));
    }
    char* const data = buffer.data();
    std::size_t offset = 0;
    std::vector<std::function<void(const lt::storage_error&)>> handlers;
    handlers.reserve(blocks.size());
    for (WriteBlock& block : blocks) {
      std::memcpy(data + offset, block.data.get(), static_cast<std::size_t>(block.request.length));
      offset += static_cast<std::size_t>(block.request.length);
      handlers.push_back(std::move(block.handler));
    }
    inner_->async_write(
        blocks.front().storage, merged, data, nullptr,
        [handlers = std::move(handlers)](const lt::storage_error& error) {
          for (const auto& handler : handlers) handler(error);
        },
        blocks.front().flags);
  }

  [[nodiscard]] bool front_may_start() const {
    if (queue_.empty() || exclusive_running_) return false;
    return queue_.front().access == Access::shared || shared_running_ == 0;
  }

  void work() {
    std::unique_lock lock(queue_mutex_);
    while (true) {
      const auto ready = [this] { return front_may_start() || (stopping_ && queue_.empty()); };
      if (!queue_ready_.wait_for(lock, IDLE_BUFFER_RELEASE, ready)) {
        std::vector<char>().swap(merge_buffer());
        queue_ready_.wait(lock, ready);
      }
      if (queue_.empty()) break;
      Job job = take_front_locked();
      const bool shared = job.access == Access::shared;
      if (shared) {
        ++shared_running_;
      } else {
        exclusive_running_ = true;
      }
      // A shared job at the front may let the next worker start too.
      if (shared) queue_ready_.notify_one();
      lock.unlock();
      run_job(job);
      lock.lock();
      if (shared) {
        --shared_running_;
      } else {
        exclusive_running_ = false;
      }
      release_writes_locked(job.write_bytes());
      queue_ready_.notify_all();
    }
    if (++workers_done_ == static_cast<int>(workers_.size())) {
      workers_gone_ = true;
      // The handlers of the last jobs are posted; the network thread may end.
      network_work_.reset();
    }
  }

  void run_job(Job& job) {
    try {
      if (job.access == Access::shared) {
        std::shared_lock files(files_mutex_);
        job.run();
      } else {
        std::unique_lock files(files_mutex_);
        if (job.writes.empty()) {
          job.run();
        } else {
          write_blocks(job.writes);
        }
      }
    } catch (const std::exception&) {
      // The library reports disk failures through its handlers; anything
      // thrown here is lost with its job rather than ending the process.
    }
  }

  void finish_write(int bytes) {
    std::lock_guard lock(queue_mutex_);
    release_writes_locked(bytes);
  }

  // Peers that stopped reading because the write queue was full resume once
  // it has drained to half.
  void release_writes_locked(int bytes) {
    if (bytes <= 0) return;
    queued_write_bytes_ -= bytes;
    if (observers_.empty() || queued_write_bytes_ > max_queued_write_bytes_.load() / 2) return;
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    waiting.swap(observers_);
    boost::asio::post(network_, [waiting = std::move(waiting)] {
      for (const auto& observer : waiting) observer->on_disk();
    });
  }

  void stop(bool wait) {
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
      queue_ready_.notify_all();
    }
    if (!wait && !joined_) return;
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    joined_ = true;
    inner_->abort(wait);
  }

  lt::io_context& network_;
  const lt::settings_interface& settings_;
  std::unique_ptr<lt::disk_interface> inner_;
  // Keeps the network thread running at shutdown until every queued job has
  // posted its completion handler: torrents give their storage back in them.
  boost::asio::executor_work_guard<lt::io_context::executor_type> network_work_;
  // Guards the inner back-end's torrent table: shared while reading or
  // hashing, exclusive while anything else runs.
  mutable std::shared_mutex files_mutex_;
  std::map<lt::storage_index_t, lt::storage_holder> inner_holders_;
  std::map<lt::storage_index_t, PlainLayout> layouts_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<Job> queue_;
  int shared_running_ = 0;
  bool exclusive_running_ = false;
  bool stopping_ = false;
  int workers_done_ = 0;
  bool workers_gone_ = false;
  bool joined_ = false;
  std::int64_t queued_write_bytes_ = 0;
  std::atomic<int> max_queued_write_bytes_{0};
  std::vector<std::shared_ptr<lt::disk_observer>> observers_;
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<libtorrent::disk_interface> make_threaded_disk_io(
    boost::asio::io_context& network, const libtorrent::settings_interface& settings,
    libtorrent::counters& counters) {
  return std::make_unique<ThreadedDiskIo>(network, settings, counters);
}

}  // namespace qm::engine
