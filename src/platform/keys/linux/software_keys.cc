#include "platform/keys/software_keys.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/no_destructor.h"
#include "common/unicode.h"
#include "platform/keys/sm2.h"
#include "platform/keys/token_provider.h"
#include "platform/os/files.h"
#include "platform/os/home.h"
#include "platform/os/last_error.h"
#include "platform/os/linux/home_rule.h"
#include "platform/os/secret_input.h"
#include "platform/ui/dialog_factory.h"

namespace quillmark::platform {

namespace {

// A key file that needs its passphrase before its key can be used.
constexpr std::uint32_t kKeyLocked = 0xFFFFFFFE;

constexpr char kEncryptedPemHeader[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

bool IsEncryptedPem(ByteSpan pem) {
  std::string_view text = AsChars(pem);
  return text.find(kEncryptedPemHeader) != std::string_view::npos;
}

// Refuses to prompt: a key file is never decrypted without being asked to.
int NoPassphrase(char*, int, int, void*) { return -1; }

// "<spec>.pub" beside "<spec>.pem": the public half of a key kept encrypted.
std::string PublicKeyPath(const std::string& pem_path) {
  return pem_path.substr(0, pem_path.size() - 4) + ".pub";
}

bool ReadPublicKeyFile(const std::string& path, Bytes* spki) {
  Bytes pem;
  if (!ReadWholeFile(path, &pem) || pem.size() > (1 << 16)) return false;
  ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ossl::PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  return key != nullptr && ossl::EncodeDer(i2d_PUBKEY, key.get(), spki);
}

// Keys decrypted with their passphrase, by file, kept while a KeyLoginScope
// lives (token_provider.h) so that the passphrase is asked once per control.
class UnlockedKeys {
 public:
  static UnlockedKeys& Instance() {
    static NoDestructor<UnlockedKeys> keys;
    return *keys;
  }
  std::shared_ptr<EVP_PKEY> Find(const std::string& path, ByteSpan spki) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(path);
    if (it == keys_.end() || it->second.spki != Bytes(spki.begin(), spki.end())) return nullptr;
    return it->second.key;
  }
  void Keep(const std::string& path, ByteSpan spki, std::shared_ptr<EVP_PKEY> key) {
    std::lock_guard<std::mutex> lock(mu_);
    keys_[path] = Unlocked{Bytes(spki.begin(), spki.end()), std::move(key)};
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    keys_.clear();
  }

 private:
  struct Unlocked {
    Bytes spki;
    std::shared_ptr<EVP_PKEY> key;
  };
  std::mutex mu_;
  std::map<std::string, Unlocked> keys_;
};

// Decrypts the key file |path| with a passphrase asked through the dialog
// host: 0, kScardWCancelledByUser, kErrorInvalidPassword, or kNteBadPublicKey
// when the decrypted key is not the one its ".pub" file names.
std::uint32_t UnlockKey(const std::string& path, const std::string& container, ByteSpan spki,
                        ossl::PkeyPtr* out) {
  if (std::shared_ptr<EVP_PKEY> kept = UnlockedKeys::Instance().Find(path, spki)) {
    if (EVP_PKEY_up_ref(kept.get()) != 1) return kNteBadKey;
    out->reset(kept.get());
    return 0;
  }
  Bytes pem;
  if (!ReadSecretFile(path, 1 << 20, &pem)) return kNteNoKey;
  ui::PinRequest request;
  request.passphrase = true;
  if (!Utf8ToUtf16(container, &request.label)) request.label = u"?";
  ui::PinAnswer answer = ui::CurrentDialogHost().AskPin(request);
  if (!answer.entered) {
    WipeSecret(&answer.pin);
    return kScardWCancelledByUser;
  }
  ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ossl::PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, answer.pin.data())
                        : nullptr);
  WipeSecret(&answer.pin);
  OPENSSL_cleanse(pem.data(), pem.size());
  ERR_clear_error();
  if (key == nullptr) return kErrorInvalidPassword;
  Bytes got;
  if (!ossl::EncodeDer(i2d_PUBKEY, key.get(), &got) || got != Bytes(spki.begin(), spki.end())) {
    return kNteBadPublicKey;
  }
  if (KeyLoginsKept()) {
    if (EVP_PKEY_up_ref(key.get()) != 1) return kNteBadKey;
    UnlockedKeys::Instance().Keep(path, spki, SharePkey(ossl::PkeyPtr(key.get())));
  }
  *out = std::move(key);
  return 0;
}

// The home folder of "HOME/keys/CONTAINER/FILE".
std::string HomeOfKeyFile(const std::string& path) {
  std::size_t at = path.size();
  for (int i = 0; i < 3 && at != std::string::npos && at > 0; ++i) at = path.rfind('/', at - 1);
  return at == std::string::npos ? path : path.substr(0, at);
}

// Whether the container folder |dir| passes the home folder's rule; one that
// another user may write into holds no key of ours.
bool TrustedContainer(const std::string& dir) {
  struct stat st;
  const std::string home = dir.substr(0, dir.rfind("/keys/"));
  return ::lstat(dir.c_str(), &st) == 0 && HomeRuleProblem(home, dir, st, /*folder=*/true).empty();
}

bool ValidContainerName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= 200 &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Resolves the folder of |name|; 0 or an error value.
std::uint32_t ContainerPath(const std::string& name, std::string* path) {
  if (!ValidContainerName(name)) return kNteBadKeysetParam;
  std::string home = QuillmarkHome();
  if (home.empty()) return kNteFail;
  *path = home + "/keys/" + name;
  return 0;
}

// Keys parsed from their files, kept per process: parsing an RSA key and
// preparing it for its first signature costs more than the signature. An
// entry serves only while the file is the one it was parsed from (same
// inode, size and times); writes replace key files by renaming, so a
// replaced or removed file is never served from here.
class ParsedKeyCache {
 public:
  static ParsedKeyCache& Instance() {
    static NoDestructor<ParsedKeyCache> cache;
    return *cache;
  }

  // The key of |path| (into |key|), its public half alone (into
  // |public_half|) and that half's SubjectPublicKeyInfo DER (into |spki|),
  // parsed now or earlier; each output may be null. 0, kNteNoKey when the
  // file cannot be read, kNteBadKey when it holds no key. A key kept
  // encrypted gives its public half from the ".pub" file beside it, and
  // kKeyLocked when |key| is asked for.
  std::uint32_t Load(const std::string& path, ossl::PkeyPtr* key, ossl::PkeyPtr* public_half,
                     Bytes* spki = nullptr) {
    // A key file is this user's, writable by no one else, and no link, FIFO
    // or device (home_rule.h), or it is no key.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 ||
        !HomeRuleProblem(HomeOfKeyFile(path), path, st, /*folder=*/false).empty()) {
      Forget(path);
      return kNteNoKey;
    }
    FileIdentity id{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                    st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.id == id)
        return Share(it->second, key, public_half, spki);
    }
    Bytes pem;
    if (!ReadSecretFile(path, kMaxKeyFileSize, &pem)) return kNteNoKey;
    Entry entry{id, nullptr, nullptr, Bytes(), IsEncryptedPem(pem)};
    if (entry.encrypted) {
      OPENSSL_cleanse(pem.data(), pem.size());
      if (!ReadPublicKeyFile(PublicKeyPath(path), &entry.spki)) return kNteBadKey;
    } else {
      ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
      entry.key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                          : nullptr);
      OPENSSL_cleanse(pem.data(), pem.size());
      if (entry.key == nullptr) return kNteBadKey;
      if (!ossl::EncodeDer(i2d_PUBKEY, entry.key.get(), &entry.spki)) return kNteBadKey;
    }
    const unsigned char* p = entry.spki.data();
    entry.public_half.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(entry.spki.size())));
    if (entry.public_half == nullptr) return kNteBadKey;
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    Entry& kept = entries_[path] = std::move(entry);
    return Share(kept, key, public_half, spki);
  }

 private:
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::size_t kMaxKeyFileSize = 1 << 20;

  struct FileIdentity {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtime_s;
    long mtime_ns;
    time_t ctime_s;
    long ctime_ns;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Entry {
    FileIdentity id;
    ossl::PkeyPtr key;  // null while encrypted
    ossl::PkeyPtr public_half;
    Bytes spki;  // SubjectPublicKeyInfo DER of the public half
    bool encrypted = false;
  };

  // New references to the entry's keys.
  static std::uint32_t Share(const Entry& entry, ossl::PkeyPtr* key, ossl::PkeyPtr* public_half,
                             Bytes* spki) {
    if (spki != nullptr) *spki = entry.spki;
    if (public_half != nullptr) {
      if (EVP_PKEY_up_ref(entry.public_half.get()) != 1) return kNteBadKey;
      public_half->reset(entry.public_half.get());
    }
    if (key != nullptr) {
      if (entry.key == nullptr) return kKeyLocked;
      if (EVP_PKEY_up_ref(entry.key.get()) != 1) return kNteBadKey;
      key->reset(entry.key.get());
    }
    return 0;
  }

  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(path);
  }

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

class SoftwareContainer : public KeyContainer {
 public:
  explicit SoftwareContainer(std::string dir) : dir_(std::move(dir)) {}

  std::uint32_t GetPublicKey(std::uint32_t spec, ossl::PkeyPtr* out) override {
    return Load(spec, nullptr, out, nullptr);  // only the public half leaves
  }

  std::uint32_t GetPublicKeyInfo(std::uint32_t spec, Bytes* spki_der) override {
    return Load(spec, nullptr, nullptr, spki_der);
  }

  std::uint32_t SignDigest(std::uint32_t spec, const EVP_MD* md, ByteSpan digest,
                           Bytes* signature) override {
    ossl::PkeyPtr key;
    if (std::uint32_t err = LoadPrivateKey(spec, &key)) return err;
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) <= 0) return kNteFail;
    if (!IsSm2Key(key.get()) && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
                                 EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)) {
      return kNteBadAlgId;
    }
    size_t len = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0) {
      return kNteBadHash;
    }
    Bytes out(len);
    if (EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.data(), digest.size()) <= 0) {
      return kNteBadHash;
    }
    out.resize(len);
    *signature = std::move(out);
    return 0;
  }

  std::uint32_t DecryptKeyTransport(std::uint32_t spec, ByteSpan wrapped, Bytes* key) override {
    ossl::PkeyPtr pkey;
    if (std::uint32_t err = LoadPrivateKey(spec, &pkey)) return err;
    if (!EVP_PKEY_is_a(pkey.get(), "RSA")) return kNteBadAlgId;
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
      return kNteFail;
    }
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, wrapped.data(), wrapped.size()) <= 0) {
      return kNteBadData;
    }
    Bytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, wrapped.data(), wrapped.size()) <= 0) {
      OPENSSL_cleanse(out.data(), out.size());
      return kNteBadData;
    }
    out.resize(len);
    *key = std::move(out);
    return 0;
  }

  std::uint32_t RemovePrivateKey(std::uint32_t spec) override {
    std::string spec_name = KeySpecName(spec);
    if (spec_name.empty()) return kNteBadKey;
    if (!RemoveFile(dir_ + "/" + spec_name + ".pem")) return kNteFail;
    RemoveFile(dir_ + "/" + spec_name + ".pub");
    return 0;
  }

  std::uint32_t PutPrivateKey(std::uint32_t spec, EVP_PKEY* key) override {
    return WriteKey(spec, key, std::nullopt);
  }

  std::uint32_t PutProtectedPrivateKey(std::uint32_t spec, EVP_PKEY* key,
                                       std::string_view passphrase) override {
    if (passphrase.empty()) return kErrorInvalidPassword;
    return WriteKey(spec, key, passphrase);
  }

 private:
  // Writes the key of |spec|: PKCS#8 PEM, or with a passphrase encrypted
  // PKCS#8 (PBES2: PBKDF2 and AES-256-CBC) with its public half in ".pub".
  // The ".pub" file goes in before an encrypted key and out after a plain
  // one, so a reader of an encrypted key always finds it.
  std::uint32_t WriteKey(std::uint32_t spec, EVP_PKEY* key,
                         std::optional<std::string_view> passphrase) {
    std::string spec_name = KeySpecName(spec);
    if (spec_name.empty()) return kNteBadKey;
    const std::string base = dir_ + "/" + spec_name;
    ossl::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (bio == nullptr) return kNteNoMemory;
    int written =
        passphrase.has_value()
            ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), passphrase->data(),
                                            static_cast<int>(passphrase->size()), nullptr, nullptr)
            : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    if (written != 1) return kNteBadKey;
    if (passphrase.has_value()) {
      ossl::BioPtr pub(BIO_new(BIO_s_mem()));
      char* pub_data = nullptr;
      if (pub == nullptr || PEM_write_bio_PUBKEY(pub.get(), key) != 1) return kNteBadKey;
      long pub_len = BIO_get_mem_data(pub.get(), &pub_data);
      if (!WriteFileAtomically(base + ".pub",
                               ByteSpan(reinterpret_cast<const std::uint8_t*>(pub_data),
                                        static_cast<size_t>(pub_len)),
                               0600)) {
        return kNteFail;
      }
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    bool ok = WriteFileAtomically(
        base + ".pem",
        ByteSpan(reinterpret_cast<const std::uint8_t*>(data), static_cast<size_t>(len)), 0600);
    if (!ok) return kNteFail;
    if (!passphrase.has_value() && IsRegularFile(base + ".pub")) RemoveFile(base + ".pub");
    return 0;
  }

  std::uint32_t LoadPrivateKey(std::uint32_t spec, ossl::PkeyPtr* out) {
    return Load(spec, out, nullptr, nullptr);
  }

  // The key of |spec| as its file holds it now (each output may be null). A
  // key this handle has used stays usable through it when its file goes away
  // while the container stays (a re-import that moved the certificate to the
  // other spec removes the old file), so a signer that opened the container
  // before the switch finishes with the key it began with.
  std::uint32_t Load(std::uint32_t spec, ossl::PkeyPtr* key, ossl::PkeyPtr* public_half,
                     Bytes* spki) {
    std::string spec_name = KeySpecName(spec);
    if (spec_name.empty()) return kNteBadKey;
    Held fresh;
    const std::string path = dir_ + "/" + spec_name + ".pem";
    std::uint32_t err =
        ParsedKeyCache::Instance().Load(path, &fresh.key, &fresh.public_half, &fresh.spki);
    if (err == kKeyLocked) {
      {
        std::lock_guard<std::mutex> lock(held_mu_);
        Held& held = held_[spec];
        if (held.key != nullptr && held.spki == fresh.spki &&
            EVP_PKEY_up_ref(held.key.get()) == 1) {
          fresh.key.reset(held.key.get());
        }
      }
      // Only a use of the private key asks for the passphrase.
      err = fresh.key != nullptr || key == nullptr
                ? 0
                : UnlockKey(path, BaseName(dir_), fresh.spki, &fresh.key);
    }
    std::lock_guard<std::mutex> lock(held_mu_);
    Held& held = held_[spec];
    if (err == 0) {
      // Asked for the public half only: keep the key used before, if the same.
      if (fresh.key == nullptr && held.key != nullptr && held.spki == fresh.spki) {
        fresh.key = std::move(held.key);
      }
      held = std::move(fresh);
    } else if (err != kNteNoKey || held.key == nullptr || !IsDirectory(dir_)) {
      return err;  // a deleted container takes its keys with it
    }
    if (spki != nullptr) *spki = held.spki;
    if (key != nullptr) {
      if (held.key == nullptr || EVP_PKEY_up_ref(held.key.get()) != 1) return kNteBadKey;
      key->reset(held.key.get());
    }
    if (public_half != nullptr) {
      if (EVP_PKEY_up_ref(held.public_half.get()) != 1) return kNteBadKey;
      public_half->reset(held.public_half.get());
    }
    return 0;
  }

  struct Held {
    ossl::PkeyPtr key;
    ossl::PkeyPtr public_half;
    Bytes spki;
  };

  std::string dir_;
  std::mutex held_mu_;
  std::map<std::uint32_t, Held> held_;  // keys used through this handle, by spec
};

class SoftwareProvider : public KeyProviderBackend {
 public:
  std::uint32_t OpenContainer(const std::string& name,
                              std::unique_ptr<KeyContainer>* out) override {
    std::string dir;
    if (std::uint32_t err = ContainerPath(name, &dir)) return err;
    if (!IsDirectory(dir) || !TrustedContainer(dir)) return kNteBadKeyset;
    *out = std::make_unique<SoftwareContainer>(dir);
    return 0;
  }

  std::uint32_t CreateContainer(const std::string& name,
                                std::unique_ptr<KeyContainer>* out) override {
    std::string dir;
    if (std::uint32_t err = ContainerPath(name, &dir)) return err;
    std::string keys = dir.substr(0, dir.rfind('/'));
    if (!MakeDirectories(keys, 0700)) return kNteFail;
    if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST ? kNteExists : kNteFail;
    *out = std::make_unique<SoftwareContainer>(dir);
    return 0;
  }

  std::uint32_t DeleteContainer(const std::string& name) override {
    std::string dir;
    if (std::uint32_t err = ContainerPath(name, &dir)) return err;
    if (!IsDirectory(dir)) return kNteBadKeyset;
    for (const std::string& entry : ListDirectory(dir)) RemoveFile(dir + "/" + entry);
    return ::rmdir(dir.c_str()) == 0 ? 0 : kNteFail;
  }
};

}  // namespace

void ForgetUnlockedSoftwareKeys() { UnlockedKeys::Instance().Clear(); }

std::string KeySpecName(std::uint32_t spec) {
  if (spec == kAtKeyExchange) return "exchange";
  if (spec == kAtSignature) return "signature";
  return std::string();
}

std::shared_ptr<KeyProviderBackend> SoftwareKeyProvider() {
  static const NoDestructor<std::shared_ptr<KeyProviderBackend>> provider(
      std::make_shared<SoftwareProvider>());
  return *provider;
}

}  // namespace quillmark::platform
