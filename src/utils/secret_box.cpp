/*
 * Encrypts and decrypts configuration secrets with AES-256-GCM under a 32-byte per-user key kept
 * in the user's configuration folder. Protecting a secret loads the key or creates it on first
 * use, while revealing one only reads the key. So when no key exists, protected values stay
 * unreadable and no new key replaces them. Each stored value carries its own random 12-byte nonce
 * and 16-byte tag, and the context is authenticated data, so it opens only under the same key and
 * context.
 */
#include "utils/secret_box.h"

#include "utils/portable_paths.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace qm {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise HOME, then the password
// database entry, gives the home folder. With none of them the result is empty, and every key
// operation then fails.
std::filesystem::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return {};
  return std::filesystem::path(home) / ".config";
}

std::optional<Key> read_key(const std::filesystem::path& path) {
  std::error_code ec;
  // Only a regular file of exactly 32 bytes is a key; a missing file, a folder or any other size
  // gives nothing.
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != kKeySize || ec) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  Key key{};
  in.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
  if (in.gcount() != static_cast<std::streamsize>(key.size())) return std::nullopt;
  return key;
}

// Loops over partial writes. A write that returns zero or less ends the loop with false.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes a fresh key next to its final name and links it into place, so a
// concurrent reader never sees a half-written key and two first uses agree on
// one key.
std::optional<Key> create_key(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::create_directories(folder, ec);
  // The folder is narrowed to owner-only access even when it already existed; if that fails, no
  // key is made.
  if (::chmod(folder.c_str(), S_IRWXU) != 0) return std::nullopt;

  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  // The temporary name carries the process id, so creators in different processes write different
  // files. A leftover with the same name is removed first, because O_EXCL would refuse it.
  const std::filesystem::path temp = folder / ("secret.key.tmp." + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::nullopt;
  // The key is synced before linking, so the file that appears under the final name is complete on
  // disk.
  const bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  // Unlike rename, link fails when the final name already exists, so the first creator wins and
  // later ones read its key back at the end.
  if (::link(temp.c_str(), path.c_str()) != 0) {
    // Another process created the key first, or the file is unusable: a
    // damaged key is replaced, as nothing protected with it can be opened.
    if (!read_key(path).has_value()) {
      if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::nullopt;
      }
      return key;
    }
  }
  ::unlink(temp.c_str());
  // Returns the key already in place, or nothing; the fresh key is dropped.
  return read_key(path);
}

std::optional<Key> load_or_create_key() {
  const std::filesystem::path path = secret_key_path();
  if (path.empty()) return std::nullopt;
  if (auto key = read_key(path)) return key;
  return create_key(path);
}

}  // namespace

std::filesystem::path secret_key_path() {
  const std::filesystem::path home = config_home();
  if (home.empty()) return {};
  return home / "quillmere" / "secret.key";
}

bool is_protected_secret(std::string_view stored) { return stored.starts_with(SECRET_MARK); }

std::optional<std::string> protect_secret(std::string_view plain, std::string_view context) {
  if (plain.empty()) return std::string();
  const std::optional<Key> key = load_or_create_key();
  if (!key) return std::nullopt;

  // The layout is nonce | ciphertext | tag, and the ciphertext is as long as the text. A 5-byte
  // secret gives 12 + 5 + 16 = 33 bytes, which is 44 base64 characters after the mark.
  std::vector<unsigned char> blob(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = blob.data();
  unsigned char* cipher_text = blob.data() + kNonceSize;
  unsigned char* tag = cipher_text + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The first update, with no output buffer, feeds the context as authenticated data. The tag is
  // read only after the final call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_text, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_text + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return std::nullopt;
  }
  const QByteArray encoded =
      QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size())).toBase64();
  return std::string(SECRET_MARK) + encoded.toStdString();
}

std::optional<std::string> reveal_secret(std::string_view stored, std::string_view context) {
  // Unmarked text passes through unchanged, so plain values still read.
  if (!is_protected_secret(stored)) return std::string(stored);
  const std::string_view encoded = stored.substr(SECRET_MARK.size());
  const auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())), QByteArray::AbortOnBase64DecodingErrors);
  // Invalid base64, or fewer than 28 bytes (nonce and tag around empty text), gives nothing before
  // the key is even read.
  if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) < kNonceSize + kTagSize) return std::nullopt;
  const std::optional<Key> key = read_key(secret_key_path());
  if (!key) return std::nullopt;

  const auto* blob = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
  const std::size_t text_size = static_cast<std::size_t>(decoded.decoded.size()) - kNonceSize - kTagSize;
  const unsigned char* nonce = blob;
  const unsigned char* cipher_text = blob + kNonceSize;
  std::array<unsigned char, kTagSize> tag{};
  std::copy(cipher_text + text_size, cipher_text + text_size + kTagSize, tag.begin());

  std::string plain(text_size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The expected tag is set before the final call. That call fails on a wrong key, a different
  // context or any changed byte, so unverified text is never returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, cipher_text,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace qm
