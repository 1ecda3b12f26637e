/*
 * Builds a v1 .torrent from one file or a folder. list_source takes a sorted snapshot of regular
 * files with their sizes and nanosecond modification times. make_torrent turns that into the
 * library's layout. PieceHasher reads the layout's files in order on the calling thread and hashes
 * whole-piece blocks on worker threads; reader and workers share a bounded pool of reusable
 * buffers, a queue and a first-error string under one mutex and condition variable. write_output
 * then publishes the bencoded result by rename. CreationControl carries cancel and progress
 * counters through all of it, and TorrentCreationJobs runs one creation at a time on a background
 * thread.
 */
#include "core/engine/torrent_creation.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/text.h"

namespace qm::engine {

namespace fs = std::filesystem;

namespace {

// Blocks of at least this size go from the reader to the hashers: large
// sequential reads, and few hand-overs for small pieces.
constexpr std::int64_t MIN_BLOCK_BYTES = 4 * 1024 * 1024;
// Caps only the automatic thread count chosen when settings.hash_threads is 0 or less; an explicit
// positive count is used as given.
constexpr int MAX_HASH_THREADS = 8;
// With 4 MiB blocks this allows 32 blocks, so it bounds memory only for many threads or large
// pieces.
constexpr std::int64_t MAX_BUFFERED_BYTES = 128 * 1024 * 1024;

// Every failure in this file leaves as a std::runtime_error, and its what() text is the message
// reported by the job.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string errno_text(int error) { return std::generic_category().message(error); }

// One file of the source as it was when the source was listed.
struct SourceFile {
  // Uses "/" separators and the source's own name as the first part, the same form the layout's
  // file_path gives back after generic_string().
  std::string torrent_path;  // "name/sub/file" (or "name" for a single file)
  std::int64_t size = 0;
  // Compared for exact equality after reading, so any touch of the file during hashing counts as a
  // change.
  std::int64_t mtime_ns = 0;
};

// Example: 1 s plus 500 ns gives 1000000500.
std::int64_t mtime_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// On failure errno is left for the caller's message.
bool stat_path(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// The source's files in a stable order. A folder is walked without following
// links; links and anything but regular files are left out.
std::vector<SourceFile> list_source(const fs::path& source) {
  std::vector<SourceFile> files;
  std::error_code ec;
  // fs::status follows links, so a top-level source that is a link is accepted; only links found
  // inside a folder are skipped.
  const fs::file_status status = fs::status(source, ec);
  if (ec || !fs::exists(status)) fail("Source not found: " + source.string());
  const std::string name = source.filename().string();
  struct stat st {};
  if (fs::is_regular_file(status)) {
    if (!stat_path(source, st)) fail("Cannot read " + source.string() + ": " + errno_text(errno));
    files.push_back({name, static_cast<std::int64_t>(st.st_size), mtime_of(st)});
    return files;
  }
  // Something that is neither a regular file nor a folder, such as a socket, is rejected as having
  // no files.
  if (!fs::is_directory(status)) fail(NO_FILES_TEXT);
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) fail("Cannot read " + source.string() + ": " + ec.message());
  // increment(ec) reports errors through ec instead of throwing. An error is caught at the top of
  // the next round, or after the loop if the walk ended.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) fail("Cannot read " + source.string() + ": " + ec.message());
    const fs::directory_entry& entry = *it;
    // Checks the entry's own status, so a link is skipped even when it points at a regular file,
    // and directory_options::none keeps the walk out of linked folders.
    if (entry.is_symlink(ec)) continue;
    if (!entry.is_regular_file(ec)) continue;
    if (!stat_path(entry.path(), st)) fail("Cannot read " + entry.path().string() + ": " + errno_text(errno));
    const std::string relative = entry.path().lexically_relative(source).generic_string();
    files.push_back({name + "/" + relative, static_cast<std::int64_t>(st.st_size), mtime_of(st)});
  }
  if (ec) fail("Cannot read " + source.string() + ": " + ec.message());
  // A plain byte-wise sort, so "a/B" comes before "a/a", which makes the order independent of how
  // the directory was iterated.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.torrent_path < b.torrent_path; });
  return files;
}

void check_output_outside_source(const fs::path& source, const fs::path& output) {
  if (output_inside_source(source.string(), output.string())) fail(OUTPUT_INSIDE_SOURCE_TEXT + output.string());
}

// Example: comment " hi " with encryption requested gives "hi\nEncryption requested: yes". The
// flag only adds this line of text.
std::string comment_of(const CreateTorrentOptions& options) {
  std::string comment = trim(options.comment);
  if (options.create_with_encryption) {
    if (!comment.empty()) comment += "\n";
    comment += "Encryption requested: yes";
  }
  return comment;
}

// Owns one descriptor, with -1 meaning none. release() hands the descriptor out so the destructor
// does not close it a second time.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A block of whole pieces read from the source.
struct Block {
  int first_piece = 0;
  std::int64_t bytes = 0;       // bytes in `data`, pad bytes included
  std::int64_t data_bytes = 0;  // bytes that came from files
  // Carried with the block so that files_hashed advances only once the block holding a file's last
  // byte has been hashed.
  int files_completed = 0;      // files whose last byte is in this block
  std::vector<char> data;
};

// Reads the torrent's files in order into blocks and hashes the pieces of
// each block on the hashing threads.
class PieceHasher {
 public:
  // The worker threads start here and wait on changed_. files_ is a reference, so the file_storage
  // must outlive the hasher.
  PieceHasher(const lt::file_storage& files, const fs::path& base, std::vector<std::int64_t> mtimes, int threads,
              CreationControl& control)
      : files_(files),
        base_(base),
        control_(control),
        mtimes_(std::move(mtimes)),
        piece_length_(files.piece_length()),
        hashes_(static_cast<std::size_t>(files.num_pieces())) {
    // Example: 256 KiB pieces give 16 pieces, a 4 MiB block. 16 MiB pieces give max(1, 0) = 1
    // piece, a 16 MiB block. A block therefore always holds whole pieces.
    const std::int64_t per_block = std::max<std::int64_t>(1, MIN_BLOCK_BYTES / piece_length_);
    block_size_ = per_block * piece_length_;
    // Two blocks per hashing thread and one being read, within a memory bound.
    const std::int64_t fitting = std::max<std::int64_t>(3, MAX_BUFFERED_BYTES / block_size_);
    // Example: 4 threads and 4 MiB blocks give min(9, 32) = 9 buffers. With 16 MiB blocks it is
    // min(9, max(3, 8)) = 8. The floor of 3 applies even when three blocks exceed
    // MAX_BUFFERED_BYTES.
    max_blocks_ = static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t{threads} * 2 + 1, fitting));
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { hash_blocks(); });
  }

  // Joins the workers even when run() was never reached; after run(), stop_workers finds nothing
  // left to join.
  ~PieceHasher() { stop_workers(); }
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  // Throws the first failure of the reader or of a hashing thread.
  std::vector<lt::sha1_hash> run() {
    // A reader error is stored through set_error, so the workers wake and stop instead of waiting
    // for more blocks. Without an error, done_ lets them drain the queue first.
    try {
      read_all();
    } catch (const std::exception& e) {
      set_error(e.what());
    }
    stop_workers();
    if (!error_.empty()) fail(error_);
    // hashes_ is moved out only after every worker has been joined, so no thread still writes to
    // it.
    return std::move(hashes_);
  }

 private:
  void read_all() {
    // May wait for a free buffer like any later block.
    Block block = take_block(0);
    for (const lt::file_index_t index : files_.file_range()) {
      const std::int64_t size = files_.file_size(index);
      // Pad files in the layout have no file on disk; their bytes are zeros written straight into
      // the block.
      const bool pad = files_.pad_file_at(index);
      // Joins base with the torrent path, for example base "/data" and "Show/a.mkv" give
      // "/data/Show/a.mkv".
      const fs::path path = pad ? fs::path() : fs::path(files_.file_path(index, base_.string()));
      FileHandle file(pad ? -1 : open_checked(path, index));
      std::int64_t left = size;
      while (left > 0) {
        // Checked before every read, so a cancel takes effect within one read of at most one
        // block.
        if (control_.cancel) fail(CANCELLED_TEXT);
        // A hashing thread has already failed. Returning lets run() report that first error.
        if (failed()) return;
        // A read never crosses a block boundary; a file that does continues at the start of the
        // next block.
        const std::int64_t room = block_size_ - block.bytes;
        const std::int64_t want = std::min(room, left);
        char* into = block.data.data() + block.bytes;
        if (pad) {
          std::memset(into, 0, static_cast<std::size_t>(want));
        } else {
          // May return fewer bytes than asked, and the loop simply reads again for the rest.
          const ssize_t got = ::read(file.get(), into, static_cast<std::size_t>(want));
          if (got < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read " + path.string() + ": " + errno_text(errno));
          }
          // End of file before `left` reached 0 means the file is shorter than when it was listed.
          if (got == 0) fail(SOURCE_CHANGED_TEXT + path.string());
          block.data_bytes += got;
          block.bytes += got;
          left -= got;
          if (block.bytes == block_size_) block = hand_over(std::move(block));
          continue;
        }
        block.bytes += want;
        left -= want;
        if (block.bytes == block_size_) block = hand_over(std::move(block));
      }
      // Pad files are not counted, which matches files_total, since file_count skips them too.
      if (!pad) {
        check_unchanged(file.get(), path, index);
        ++block.files_completed;
        control_.file_read(static_cast<int>(index));
      }
    }
    // Sends the last partial block. A block with no bytes but completed files, such as empty files
    // at the end, is still sent so that files_hashed reaches files_total.
    if (block.bytes > 0 || block.files_completed > 0) (void)hand_over(std::move(block), false);
  }

  int open_checked(const fs::path& path, lt::file_index_t index) {
    // O_NOFOLLOW makes a file swapped for a link after listing fail with ELOOP, which is reported
    // as a changed source.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) fail(SOURCE_CHANGED_TEXT + path.string());
      fail("Cannot read " + path.string() + ": " + errno_text(errno));
    }
    // A file that shrank ends early while it is read and one that grew or
    // was rewritten shows after it (check_unchanged): no check is needed
    // here, which saves a call per file of a folder of many small ones.
    if (files_.file_size(index) > block_size_) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
  }

  // After reading, the file must still be the one listed: the same size
  // and modification time (it did not grow and was not rewritten meanwhile).
  void check_unchanged(int fd, const fs::path& path, lt::file_index_t index) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("Cannot read " + path.string() + ": " + errno_text(errno));
    const bool same_size = static_cast<std::int64_t>(st.st_size) == files_.file_size(index);
    if (!same_size || mtime_of(st) != listed_mtime(index)) fail(SOURCE_CHANGED_TEXT + path.string());
  }

  [[nodiscard]] std::int64_t listed_mtime(lt::file_index_t index) const {
    const auto i = static_cast<std::size_t>(static_cast<int>(index));
    // mtimes_ has one entry per layout file, so an index out of range gives 0.
    return i < mtimes_.size() ? mtimes_[i] : 0;
  }

  // Queues a full block for hashing and gives back an empty one that
  // starts where it ended.
  Block hand_over(Block block, bool want_next = true) {
    // Example: 16 pieces per block, so a block starting at piece 32 is followed by one at 48.
    const int next_piece = block.first_piece + static_cast<int>(block_size_ / piece_length_);
    {
      std::unique_lock lock(mutex_);
      queue_.push_back(std::move(block));
    }
    // notify_all because the reader and the hashers wait on the same condition variable for
    // different things.
    changed_.notify_all();
    if (!want_next) return {};
    return take_block(next_piece);
  }

  Block take_block(int first_piece) {
    Block block;
    {
      std::unique_lock lock(mutex_);
      // Waits for an error, a returned buffer, or room to allocate one under max_blocks_. When
      // woken by an error it still returns a block, and the reader's failed() check then stops it.
      changed_.wait(lock, [this] { return !error_.empty() || !spare_.empty() || blocks_made_ < max_blocks_; });
      if (!spare_.empty()) {
        block.data = std::move(spare_.back());
        spare_.pop_back();
      } else {
        ++blocks_made_;
      }
    }
    // Reused buffers already have this size, while new ones are allocated here outside the lock.
    // Old contents are not cleared; `bytes` marks the valid part.
    block.data.resize(static_cast<std::size_t>(block_size_));
    block.first_piece = first_piece;
    return block;
  }

  void hash_blocks() {
    for (;;) {
      Block block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !error_.empty() || !queue_.empty() || done_; });
        // A worker exits on the first error, or once done_ is set and the queue is empty.
        if (!error_.empty() || queue_.empty()) return;
        block = std::move(queue_.front());
        queue_.pop_front();
      }
      std::int64_t offset = 0;
      int piece = block.first_piece;
      while (offset < block.bytes) {
        if (control_.cancel) {
          set_error(CANCELLED_TEXT);
          return;
        }
        // Only the last piece can be short. Example: 1,100,000 bytes of 262,144-byte pieces gives
        // 4 full pieces and one of 51,424.
        const std::int64_t length = std::min<std::int64_t>(piece_length_, block.bytes - offset);
        // Each piece index lies in exactly one block, so workers write distinct elements without
        // the lock.
        hashes_[static_cast<std::size_t>(piece)] =
            lt::hasher(lt::span<const char>(block.data.data() + offset, static_cast<std::ptrdiff_t>(length))).final();
        offset += length;
        ++piece;
      }
      // Counted per finished block, so progress moves in block-sized steps and ignores pad bytes.
      control_.bytes_hashed += block.data_bytes;
      control_.files_hashed += block.files_completed;
      {
        std::unique_lock lock(mutex_);
        // The buffer goes back to the pool, which is what lets a waiting take_block continue.
        spare_.push_back(std::move(block.data));
      }
      changed_.notify_all();
    }
  }

  void set_error(const std::string& text) {
    {
      std::unique_lock lock(mutex_);
      // Only the first error is kept, and later ones are dropped.
      if (error_.empty()) error_ = text;
    }
    // Set after error_, so a reader that sees failed_ will find the text when run() reads it.
    failed_ = true;
    changed_.notify_all();
  }

  [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Clearing workers_ makes a second call, from the destructor after run(), join nothing.
  void stop_workers() {
    {
      std::unique_lock lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    workers_.clear();
  }

  const lt::file_storage& files_;
  const fs::path base_;
  CreationControl& control_;
  const std::vector<std::int64_t> mtimes_;  // as listed, in the torrent's file order
  const std::int64_t piece_length_;
  std::int64_t block_size_ = 0;
  std::size_t max_blocks_ = 0;
  std::vector<lt::sha1_hash> hashes_;  // each piece written by one hashing thread

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> queue_;                 // guarded by mutex_
  std::vector<std::vector<char>> spare_;    // guarded by mutex_
  std::size_t blocks_made_ = 0;             // guarded by mutex_
  bool done_ = false;                       // guarded by mutex_
  std::string error_;                       // guarded by mutex_
  // Lets the reader poll for failure without taking mutex_ on every read.
  std::atomic<bool> failed_{false};         // error_ is set: the reader stops
  std::vector<std::thread> workers_;
};

// Ten hex digits from std::random_device. The O_EXCL open makes a clash fail instead of
// overwriting another file.
std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string text;
  for (int i = 0; i < 10; ++i) text.push_back("0123456789abcdef"[digit(device)]);
  return text;
}

// Writes `data` under a temporary name beside `output`, then renames it.
void write_output(const fs::path& output, const std::vector<char>& data, CreationControl& control) {
  std::error_code ec;
  // A bare file name is written in the current directory.
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  fs::create_directories(folder, ec);
  if (ec) fail("Cannot create folder " + folder.string() + ": " + ec.message());
  if (fs::is_directory(output, ec)) fail("Cannot write " + output.string() + ": it is a folder");
  // A hidden name in the same folder as the output, so the final rename stays on one file system.
  const fs::path temp = folder / ("." + output.filename().string() + "." + random_suffix() + ".part");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("Cannot write " + temp.string() + ": " + errno_text(errno));
  FileHandle file(fd);
  // Releases the descriptor from FileHandle before closing it, so it is closed once, and removes
  // the partial file before throwing.
  const auto discard = [&](const std::string& text) {
    ::close(file.release());
    fs::remove(temp, ec);
    fail(text);
  };
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a failure as well.
    if (n <= 0) discard("Cannot write " + temp.string() + ": " + errno_text(errno));
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename so the file that appears under the output name has its data on disk.
  if (::fsync(fd) != 0) discard("Cannot write " + temp.string() + ": " + errno_text(errno));
  if (::close(file.release()) != 0) {
    fs::remove(temp, ec);
    fail("Cannot write " + temp.string() + ": " + errno_text(errno));
  }
  // Checked once more after writing, so a cancel during the write still leaves no output file.
  if (control.cancel) {
    fs::remove(temp, ec);
    fail(CANCELLED_TEXT);
  }
  // std::filesystem::rename replaces an existing file at `output`.
  fs::rename(temp, output, ec);
  if (ec) {
    const std::string text = "Cannot write " + output.string() + ": " + ec.message();
    fs::remove(temp, ec);
    fail(text);
  }
}

lt::create_torrent make_torrent(lt::file_storage& files, const CreateTorrentOptions& options) {
  // v1_only gives SHA-1 piece hashes only, which is what PieceHasher computes. canonical_files
  // lets the library reorder the files.
  lt::create_flags_t flags = lt::create_torrent::v1_only;
  if (options.save_file_order) flags |= lt::create_torrent::canonical_files;
  // The library takes a power of two of at least 16 KiB; anything else
  // gets its automatic size.
  const std::int64_t asked = options.piece_size;
  // Example: 262144 (2^18) is used as given; 300000 fails the power-of-two test (300000 & 299999
  // is not 0) and so does 8 KiB, and both get 0, the library's own choice. The upper limit is
  // 2^28, 256 MiB.
  const bool usable = asked >= 16 * 1024 && asked <= (std::int64_t{1} << 28) && (asked & (asked - 1)) == 0;
  const int piece_size = usable ? static_cast<int>(asked) : 0;
  if (piece_size > 0) {
    try {
      return lt::create_torrent(files, piece_size, flags);
    } catch (const std::exception&) {
      // Not a size the library takes: its own choice below.
    }
  }
  return lt::create_torrent(files, 0, flags);
}

}  // namespace

// Example: "Show//" becomes "Show", while a lone "/" stays as it is.
std::string strip_trailing_separators(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// weakly_canonical resolves links in the part of each path that exists. Any error, or an empty
// path, counts as not inside.
bool output_inside_source(const std::string& source, const std::string& output) {
  const std::string source_text = strip_trailing_separators(trim(source));
  if (source_text.empty() || trim(output).empty()) return false;
  std::error_code ec;
  const fs::path src = fs::weakly_canonical(fs::absolute(fs::path(source_text), ec), ec);
  if (ec) return false;
  const fs::path out = fs::weakly_canonical(fs::absolute(fs::path(trim(output)), ec), ec);
  if (ec) return false;
  const std::string a = src.generic_string();
  const std::string b = out.generic_string();
  // The '/' check keeps "/data/show2" from counting as inside "/data/show".
  return b == a || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/');
}

std::string create_torrent_file(const CreateTorrentOptions& options, const CreationSettings& settings,
                                CreationControl* control) {
  CreationControl own_control;
  // Without a caller's control a local one is used, so cancel and the counters are always present.
  CreationControl& watch = control != nullptr ? *control : own_control;
  const std::string source_text = strip_trailing_separators(trim(options.source_path));
  const std::string output_text = trim(options.output_path);
  if (source_text.empty() || output_text.empty()) fail(INVALID_PATH_TEXT);
  const fs::path source = fs::absolute(fs::path(source_text)).lexically_normal();
  const fs::path output = fs::absolute(fs::path(output_text)).lexically_normal();
  // lexically_normal can leave a trailing separator ("show/." becomes "show/"), so it is stripped
  // again. Otherwise filename() would be empty and the torrent would have no name.
  const fs::path source_clean = fs::path(strip_trailing_separators(source.string()));
  check_output_outside_source(source_clean, output);

  const std::vector<SourceFile> listed = list_source(source_clean);
  if (listed.empty()) fail(NO_FILES_TEXT);
  lt::file_storage files;
  std::int64_t total = 0;
  for (const SourceFile& file : listed) {
    files.add_file(file.torrent_path, file.size);
    total += file.size;
  }
  // A source whose files are all empty is rejected like one with no files.
  if (total == 0) fail(NO_FILES_TEXT);

  lt::create_torrent torrent = make_torrent(files, options);
  // Hashing and modification times follow this layout, not `files`, because the library may have
  // reordered it or added pad files.
  const lt::file_storage& layout = torrent.files();
  // The listing's modification times, in the torrent's file order (the
  // canonical order may differ from the listing's).
  std::vector<std::int64_t> mtimes;
  int file_count = 0;
  {
    std::vector<std::pair<std::string, std::int64_t>> by_path;
    by_path.reserve(listed.size());
    for (const SourceFile& file : listed) by_path.emplace_back(file.torrent_path, file.mtime_ns);
    // `listed` is already sorted by path, and the sort here keeps the lower_bound below valid on
    // its own.
    std::sort(by_path.begin(), by_path.end());
    for (const lt::file_index_t index : layout.file_range()) {
      std::int64_t mtime = 0;
      if (!layout.pad_file_at(index)) {
        ++file_count;
        const std::string path = fs::path(layout.file_path(index)).generic_string();
        const auto it = std::lower_bound(by_path.begin(), by_path.end(), std::make_pair(path, std::int64_t{0}),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // A layout path with no match gets 0.
        if (it != by_path.end() && it->first == path) mtime = it->second;
      }
      mtimes.push_back(mtime);
    }
  }
  watch.files_total = file_count;
  watch.bytes_total = total;

  int threads = settings.hash_threads;
  if (threads <= 0) {
    threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MAX_HASH_THREADS);
  }
  // The parent of the source, because every torrent path already starts with the source's own
  // name.
  const fs::path base = source_clean.parent_path();
  PieceHasher hasher(layout, base, std::move(mtimes), threads, watch);
  // Throws on any failure or cancel, before anything is written.
  const std::vector<lt::sha1_hash> hashes = hasher.run();
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    torrent.set_hash(lt::piece_index_t(static_cast<int>(i)), hashes[i]);
  }

  std::string creator = trim(settings.creator);
  if (!creator.empty()) torrent.set_creator(creator.c_str());
  if (options.private_torrent) torrent.set_priv(true);
  const std::string comment = comment_of(options);
  if (!comment.empty()) torrent.set_comment(comment.c_str());
  // One tier per tracker, numbered in order. Tiers are positions in the
  // file's announce list, so an empty entry takes no number.
  int tier = 0;
  for (const std::string& url : options.trackers) {
    const std::string clean = trim(url);
    if (!clean.empty()) torrent.add_tracker(clean, tier++);
  }
  for (const std::string& url : options.web_seeds) {
    const std::string clean = trim(url);
    if (!clean.empty()) torrent.add_url_seed(clean);
  }
  std::vector<char> data;
  // The whole file is built in memory and written in one go.
  lt::bencode(std::back_inserter(data), torrent.generate());
  write_output(output, data, watch);
  // The absolute, normalized path, which may differ from the text the caller gave.
  return output.string();
}

// --- background jobs --------------------------------------------------------

TorrentCreationJobs::~TorrentCreationJobs() {
  // Sets cancel before joining, so the creation stops at its next check instead of running to the
  // end.
  if (control_) control_->cancel = true;
  if (thread_.joinable()) thread_.join();
}

std::int64_t TorrentCreationJobs::begin(const CreateTorrentOptions& options, const CreationSettings& settings) {
  // Checked here as well, so an empty path fails at once rather than as a failed job.
  if (trim(options.source_path).empty() || trim(options.output_path).empty()) fail(INVALID_PATH_TEXT);
  std::unique_lock lock(mutex_);
  if (state_ == CreationState::running) fail("Another torrent is being created.");
  // state_ leaves running only after run() has stored its result, so this join waits at most for
  // run()'s final notify.
  if (thread_.joinable()) thread_.join();  // finished: its state is already final
  // Replaced under mutex_ while no creation thread runs, so progress() and cancel() never see a
  // control in use by an older job.
  control_ = std::make_unique<CreationControl>();
  // Job numbers start at 1, so 0 never names a job, and progress() treats it as unknown.
  const std::int64_t job = ++job_;
  state_ = CreationState::running;
  output_path_.clear();
  error_.clear();
  // options and settings are captured by copy, so the caller's objects may go away while the job
  // runs.
  thread_ = std::thread([this, job, options, settings] { run(job, options, settings); });
  return job;
}

void TorrentCreationJobs::run(std::int64_t job, const CreateTorrentOptions& options,
                              const CreationSettings& settings) {
  CreationState state = CreationState::done;
  std::string output;
  std::string error;
  try {
    output = create_torrent_file(options, settings, control_.get());
  } catch (const std::exception& e) {
    error = e.what();
    // Cancelled and failed are told apart by the cancel flag, not by the error text.
    state = control_->cancel ? CreationState::cancelled : CreationState::failed;
  }
  {
    std::unique_lock lock(mutex_);
    // Results are stored only for the latest job.
    if (job == job_) {
      state_ = state;
      output_path_ = output;
      error_ = error;
    }
  }
  // Notified after unlocking, which wakes wait() callers.
  finished_.notify_all();
}

TorrentCreationProgress TorrentCreationJobs::progress(std::int64_t job) const {
  TorrentCreationProgress p;
  p.job = job;
  std::unique_lock lock(mutex_);
  // For an old or unknown job only `job` is filled in, and the rest keeps its defaults.
  if (job == 0 || job != job_) return p;
  p.state = state_;
  p.output_path = output_path_;
  p.error = error_;
  if (control_) {
    // The counters are atomics that the creating threads may update while they are read.
    p.files_total = control_->files_total;
    p.files_hashed = control_->files_hashed;
    p.bytes_total = control_->bytes_total;
    p.bytes_hashed = control_->bytes_hashed;
  }
  return p;
}

void TorrentCreationJobs::cancel(std::int64_t job) {
  std::unique_lock lock(mutex_);
  // Only raises the flag; run() records the cancelled state when the creation stops.
  if (job == job_ && state_ == CreationState::running && control_) control_->cancel = true;
}

void TorrentCreationJobs::wait(std::int64_t job) {
  std::unique_lock lock(mutex_);
  // Also returns when a newer job has replaced `job`.
  finished_.wait(lock, [&] { return job != job_ || state_ != CreationState::running; });
}

}  // namespace qm::engine
