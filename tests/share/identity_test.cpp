// The device identity: its file, the ids, the default name and the reading
// of a peer's advertised TLS values.
#include "share/identity.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "base/base64.h"
#include "base/read_file.h"
#include "shell/log.h"

namespace varnel::share {
namespace {

namespace fs = std::filesystem;

// Checks the identity a device keeps on disk, along with its ids, its default name and the TLS
// values read from a peer. The disk tests call load_or_create_identity on a scratch folder and
// then look at share-identity.json, which holds a certificate and a key as base64. The fingerprint
// is a hash of the certificate, so comparing fingerprints shows whether an identity was kept or
// replaced. TempDir names its folder from the process id and a fresh id, and removes it when the
// test ends.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("varnel-share-id-" + std::to_string(::getpid()) + "-" + new_id())) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // One test takes the write permission away, and without it the folder's contents can't be
    // deleted. The error codes keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Keeps the permission bits and drops the file type. If stat fails, st keeps its zeroes and the
// result is 0, which no test expects.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A file that can't be read looks the same as an empty one.
std::string read(const fs::path& p) { return base::read_file(p).value_or(""); }

TEST(ShareIdentity, Base64IsStrict) {
  EXPECT_EQ(base::base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base::base64_decode("aGVsbG8="), std::optional<std::string>("hello"));
  EXPECT_EQ(base::base64_decode(""), std::optional<std::string>(""));
  // In order: padding missing, a line break, stray bits, too much padding, padding in the middle,
  // a space, and a character of the URL alphabet. In the third, 9 is 111101 where 8 is 111100; the
  // last two bits belong to no byte and must be zero.
  for (const char* bad : {"aGVsbG8", "aGVs\nbG8=", "aGVsbG9=", "aGVsbG8==", "aG=sbG8=", "aGVs bG8=", "aGVsbG8-"})
    EXPECT_FALSE(base::base64_decode(bad)) << bad;
}

TEST(ShareIdentity, TlsOfReadsOnlyUsablePairs) {
  const std::string fp(64, 'a');
  // Blanks around the fingerprint are trimmed and capitals lowered, so it compares equal to one
  // from fingerprint().
  const std::string mixed = "  " + std::string(32, 'A') + std::string(32, 'b') + " \t";
  auto got = tls_of("4571", mixed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 4571);
  EXPECT_EQ(got->second, std::string(32, 'a') + std::string(32, 'b'));
  EXPECT_EQ(tls_of("+4571", fp)->first, 4571);
  EXPECT_EQ(tls_of("65535", fp)->first, 65535);
  // One leading plus is accepted above, but not a plus alone or two of them. 65536 is one more
  // than a port can hold.
  for (const char* port : {"0", "65536", "-1", "", "+", "45 71", "0x11", "++1"})
    EXPECT_FALSE(tls_of(std::string(port), fp)) << port;
  EXPECT_FALSE(tls_of("4571", std::string(63, 'a')));
  // The right length of 64, but g is not a hex digit.
  EXPECT_FALSE(tls_of("4571", std::string(63, 'a') + "g"));
  EXPECT_FALSE(tls_of("4571", std::nullopt));
  EXPECT_FALSE(tls_of(std::nullopt, fp));
}

TEST(ShareIdentity, IdsHaveTheirForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_id();
    ASSERT_EQ(id.size(), 16u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Sixteen hex digits are 64 bits, so a repeat among 1000 evenly drawn ids is next to impossible.
  EXPECT_EQ(seen.size(), 1000u);

  EXPECT_EQ(device_id(), device_id());
  EXPECT_EQ(device_id().size(), 16u);
  // An unreadable machine id still gives a stable id of its own.
  EXPECT_EQ(device_id_for("").size(), 16u);
  EXPECT_EQ(device_id_for(""), device_id_for(""));
  EXPECT_NE(device_id_for("a"), device_id_for("b"));
  // The published SHA-256 test value for "abc", in lower-case hex: 64 digits, the form tls_of asks
  // for.
  EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ShareIdentity, ComputerNameFallsBackInOrder) {
  // The first argument that isn't blank after trimming wins. A null pointer counts as blank, and
  // the fixed name is used when all three are.
  EXPECT_EQ(computer_name_from("  Studio  ", "C", "H"), "Studio");
  EXPECT_EQ(computer_name_from(" \n", " Box ", "H"), "Box");
  EXPECT_EQ(computer_name_from("", nullptr, "host"), "host");
  EXPECT_EQ(computer_name_from("", "  ", " "), "Varnel PC");
  EXPECT_FALSE(computer_name().empty());
}

TEST(ShareIdentity, GeneratedCertificateHasTheKeyNameAndDates) {
  auto id = generate_identity();
  ASSERT_TRUE(id) << id.error();
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a pointer of its
  // own.
  const auto* p = reinterpret_cast<const unsigned char*>(id->cert.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(id->cert.size()));
  ASSERT_NE(cert, nullptr);
  // Borrowed from cert: it is not freed here and must not be used after X509_free.
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  char group[32] = {};
  EVP_PKEY_get_group_name(pub, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  auto* dns = sk_GENERAL_NAME_value(names, 0)->d.dNSName;
  // An ASN.1 string need not end in a zero byte, so its length is passed along.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)), ASN1_STRING_length(dns)),
            "varnel.local");
  GENERAL_NAMES_free(names);
  tm before{}, after{};
  ASN1_TIME_to_tm(X509_get0_notBefore(cert), &before);
  ASN1_TIME_to_tm(X509_get0_notAfter(cert), &after);
  // tm_year counts from 1900, so 1975 is stored as 75.
  EXPECT_EQ(before.tm_year + 1900, 1975);
  EXPECT_EQ(after.tm_year + 1900, 4096);
  EXPECT_EQ(X509_verify(cert, pub), 1);  // self-signed
  X509_free(cert);
  EXPECT_EQ(id->fingerprint, fingerprint(id->cert));
}

TEST(ShareIdentity, FileIsMadeOnceAndKept) {
  TempDir dir;
  auto first = load_or_create_identity(dir.path());
  ASSERT_TRUE(first);
  fs::path file = dir.path() / "share-identity.json";
  EXPECT_EQ(mode_of(file), 0600u);
  auto j = nlohmann::ordered_json::parse(read(file));
  EXPECT_EQ(j.size(), 2u);
  // ordered_json keeps the order of the file, so this checks that cert is written first.
  EXPECT_EQ(j.begin().key(), "cert");
  EXPECT_EQ(base::base64_decode(j["cert"].get<std::string>()), first->cert);
  EXPECT_EQ(base::base64_decode(j["key"].get<std::string>()), first->key);
  EXPECT_EQ(first->fingerprint, fingerprint(first->cert));

  auto second = load_or_create_identity(dir.path());
  ASSERT_TRUE(second);
  // A newly made identity would have another fingerprint, so equality shows that the file was read
  // back.
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ShareIdentity, UnusableFilesAreReplacedAndJunkBytesKept) {
  TempDir dir;
  fs::path file = dir.path() / "share-identity.json";
  auto good = load_or_create_identity(dir.path());
  ASSERT_TRUE(good);
  // Real values from a working identity let a case below be wrong in just one respect.
  std::string cert64 = base::base64_encode(good->cert);
  std::string key64 = base::base64_encode(good->key);
  struct Case {
    std::string text;
    bool replaced;
  };
  // The first case hides a JSON line-break escape inside the base64. The JSON parses, but the
  // decoder refuses the line break, so the file counts as unusable.
  const Case cases[] = {
      {R"({"cert":")" + cert64.substr(0, 40) + "\\n" + cert64.substr(40) + R"(","key":")" + key64 + R"("})", true},
      {"not json", true},
      {R"({"cert":")" + cert64 + R"("})", true},
      {R"({"cert":1,"key":")" + key64 + R"("})", true},
      {"\xff\xfe", true},  // not UTF-8: replaced without a warning
      // Decodable bytes that are no certificate stay; TLS then fails at start.
      {R"({"cert":"AAAA","key":"AAAA","other":1})", false},
  };
  for (const auto& c : cases) {
    { std::ofstream(file, std::ios::trunc) << c.text; }
    ::chmod(file.c_str(), 0644);
    auto id = load_or_create_identity(dir.path());
    ASSERT_TRUE(id) << c.text;
    if (c.replaced) {
      EXPECT_NE(id->fingerprint, good->fingerprint) << c.text;
      EXPECT_EQ(mode_of(file), 0600u) << "a replaced file takes owner-only bits: " << c.text;
      // Loading again gives the same identity, so the replacement was saved and not only returned.
      EXPECT_EQ(load_or_create_identity(dir.path())->fingerprint, id->fingerprint);
    } else {
      // AAAA is 24 zero bits, which decode to three zero bytes.
      EXPECT_EQ(id->cert, std::string(3, '\0'));
      EXPECT_EQ(read(file), c.text);
    }
  }
}

// Root writes into read-only folders, so as root the case runs in a child
// with nobody's ids (65534), which owns the folder.
TEST(ShareIdentity, UnwritableFolderGivesNoIdentity) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    EXPECT_FALSE(load_or_create_identity(dir.path()));
    return;
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path. If it returned, it would carry on with the test
  // run, and its TempDir would remove the folder the parent still has to check.
  if (pid == 0) {
    // The groups go first: after setuid the child no longer has the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    if (::access(dir.path().c_str(), W_OK) == 0) ::_exit(4);
    ::_exit(load_or_create_identity(dir.path()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code means something only if the child exited by itself; after a signal the raw
  // status is shown instead.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  const int code = WEXITSTATUS(status);
  EXPECT_NE(code, 3) << "could not become uid " << kNobody;
  EXPECT_NE(code, 4) << "the folder is still writable";
  EXPECT_NE(code, 1) << "an identity was made in a read-only folder";
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(dir.path() / "share-identity.json"));
}

TEST(ShareIdentity, MissingFolderIsMadeAndAFileInTheWayFails) {
  TempDir dir;
  EXPECT_TRUE(load_or_create_identity(dir.path() / "a" / "b"));
  EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "share-identity.json"), 0600u);
  std::ofstream(dir.path() / "blocker") << "x";
  // A regular file stands where the folder should be, which must come back as a failed result.
  EXPECT_FALSE(load_or_create_identity(dir.path() / "blocker"));
}

}  // namespace
}  // namespace varnel::share
