// Signed packages: glimmer-pack sign and build --sign-cert with a throw-away
// certificate made here by openssl, checked by osslsigncode itself, and read
// by the installer's catalogue walk and by list, extract and verify exactly
// as the unsigned package.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "certificates.h"
#include "payload/catalogue.h"
#include "payload/payload.h"
#include "support/fake_platform.h"
#include "support/package_builder.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;

namespace {




// ---- Certificates made by hand, to reach what openssl never writes ----------

// A DER element: the identifier octet, a definite length, the contents.
std::string Der(unsigned tag, const std::string& body) {
    std::string out(1, static_cast<char>(tag));
    if (body.size() >= 0x80) out += body.size() < 0x100 ? "\x81" : "\x82";
    if (body.size() >= 0x100) out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xFF);
    return out + body;
}

// A Name of one attribute, of type `oid` (its contents) with `value` (an
// element).
std::string NameOf(const std::string& oid, const std::string& value) {
    return Der(0x30, Der(0x31, Der(0x30, Der(0x06, oid) + value)));
}

// PKCS#7 SignedData whose one certificate has the subject `subject` and
// whose first signer names that certificate.
std::string SignedDataWith(const std::string& subject) {
    const std::string issuer = NameOf("\x55\x04\x03", Der(0x0C, "Issuer"));
    const std::string serial = Der(0x02, "\x01");
    const std::string key = Der(0x30, Der(0x30, Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01")) +
                                          Der(0x03, std::string("\0\x30\0", 3)));
    const std::string tbs = Der(0x30, Der(0xA0, Der(0x02, "\x02")) + serial + Der(0x30, "") + issuer + Der(0x30, "") +
                                          subject + key);
    const std::string certificate = Der(0x30, tbs + Der(0x30, "") + Der(0x03, std::string(1, '\0')));
    const std::string signer = Der(0x30, Der(0x02, "\x01") + Der(0x30, issuer + serial));
    const std::string signedData =
        Der(0x30, Der(0x02, "\x01") + Der(0x31, "") + Der(0x30, "") + Der(0xA0, certificate) + Der(0x31, signer));
    return Der(0x30, Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02") + Der(0xA0, signedData));
}

// A certificate's name is text from whoever made the package: it reaches
// verify's and list's output only strictly decoded, with every control
// character escaped (C1's U+009B alone starts a terminal's control
// sequence); a value not validly encoded for its type is shown as bytes;
// an attribute type that is no sound object identifier is refused.
TEST(CertificateText, NamesAreDecodedStrictlyAndEscaped) {
    const std::string cn = "\x55\x04\x03";
    const struct {
        const char* what;
        std::string subject;
        const char* shown;  // nullptr: refused
    } cases[] = {
        {"plain UTF8String", NameOf(cn, Der(0x0C, "Prova")), "CN = Prova"},
        {"C1 control U+009B", NameOf(cn, Der(0x0C, "a\xC2\x9B" "b")), "CN = a\\C2\\9Bb"},
        {"C0 control ESC", NameOf(cn, Der(0x0C, "\x1B[2J")), "CN = \\1B[2J"},
        {"C1 control in a one-byte string", NameOf(cn, Der(0x14, "x\x9B")), "CN = x\\C2\\9B"},
        {"overlong UTF-8", NameOf(cn, Der(0x0C, "\xC0\xAF")), "CN = #0C02C0AF"},
        {"UTF-8 surrogate", NameOf(cn, Der(0x0C, "\xED\xA0\x80")), "CN = #0C03EDA080"},
        {"UTF-8 above U+10FFFF", NameOf(cn, Der(0x0C, "\xF4\x90\x80\x80")), "CN = #0C04F4908080"},
        {"UTF-8 lead byte for a continuation", NameOf(cn, Der(0x0C, "\xC3\xC3")), "CN = #0C02C3C3"},
        {"BMPString of odd length", NameOf(cn, Der(0x1E, std::string(1, '\0'))), "CN = #1E0100"},
        {"BMPString surrogate", NameOf(cn, Der(0x1E, std::string("\xD8\x00", 2))), "CN = #1E02D800"},
        {"UniversalString above U+10FFFF", NameOf(cn, Der(0x1C, std::string("\0\x11\0\0", 4))), "CN = #1C0400110000"},
        {"a 2-byte element ending its container", NameOf(cn, Der(0x05, "")), "CN = #0500"},
        {"a large arc", NameOf(std::string("\x55\x04\x81\x00", 4), Der(0x0C, "x")), "2.5.4.128 = x"},
        {"an arc of 2^63", NameOf(std::string("\x55\x04\x81\x80\x80\x80\x80\x80\x80\x80\x80\x00", 12), Der(0x0C, "x")),
         nullptr},
        {"an unfinished arc", NameOf("\x55\x04\x83", Der(0x0C, "x")), nullptr},
        {"an arc with a leading zero group", NameOf("\x55\x04\x80\x03", Der(0x0C, "x")), nullptr},
    };
    for (const auto& c : cases) {
        std::string subject, issuer;
        const std::string problem = ReadSignerNames(SignedDataWith(c.subject), &subject, &issuer);
        if (c.shown) {
            EXPECT_EQ(problem, "") << c.what;
            EXPECT_EQ(subject, c.shown) << c.what;
            EXPECT_EQ(issuer, "CN = Issuer") << c.what;
        } else {
            EXPECT_NE(problem, "") << c.what << ": " << subject;
        }
    }
}

// A key protected by a passphrase is refused whatever its bytes; the same
// bytes unprotected are a key.
TEST(CertificateText, EncryptedKeysAreRefused) {
    std::string der, label;
    EXPECT_TRUE(ReadPemPrivateKey("-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n", &der, &label));
    EXPECT_FALSE(ReadPemPrivateKey("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----\n",
                                   &der, &label));
    EXPECT_FALSE(ReadPemPrivateKey("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n"
                                   "\nMAA=\n-----END RSA PRIVATE KEY-----\n",
                                   &der, &label));
}

class SignedPackage : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
            GTEST_SKIP() << "osslsigncode or openssl is not installed";
        dir = MakeTempFolder();
        Put("stub.exe", MakeTestStub());
        Put("aurora.scr", SampleText(20000, 1));
        Put("aurora.dat", "dati");
        Put("uninst.exe", SampleNoise(3000, 2));
        Put("song.mp3", SampleText(6000, 3));
        Put("license.txt", "Licenza d'uso\n");
        // A self-signed code-signing certificate: its own authority.
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Prova Firma/O=Tarnwell' "
                        "-addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem")
                      .status,
                  0);
    }
    void TearDown() override {
        std::error_code error;
        if (!dir.empty()) fs::remove_all(dir, error);
    }

    std::string Put(const std::string& name, const std::string& bytes) {
        WriteBytesFile(bytes, dir + "/" + name);
        return dir + "/" + name;
    }

    // Runs a shell command in the test's folder.
    Outcome Shell(const std::string& command) { return RunShell(dir, command); }

    Outcome Pack(const std::vector<std::string>& args, const std::string& prefix = "") {
        return RunGlimmerPack(dir, args, prefix);
    }

    std::vector<std::string> BuildArgs(const std::string& output) {
        return {"build", "-o", output, "--stub", "stub.exe", "--title", "Aurora", "--saver", "aurora.scr",
                "--data", "aurora.dat", "--uninstaller", "uninst.exe", "--media", "song.mp3",
                "--license", "license.txt", "--store"};
    }

    std::vector<FileRecord> Records(const std::string& name) {
        std::vector<FileRecord> records;
        CatalogueCursor cursor;
        if (!OpenCatalogue((dir + "/" + name).c_str(), &cursor)) return records;
        while (NextRecord(&cursor)) records.push_back(cursor.record);
        CloseCatalogue(&cursor);
        return records;
    }

    std::string dir;
};

// The certificate data directory of a 32-bit image: offset and size.
std::uint32_t CertificateTableAt(const std::string& bytes) { return PeekU32(bytes, PeekU32(bytes, 60) + 24 + 128); }

TEST_F(SignedPackage, ReadsAsTheUnsignedPackageAndOsslsigncodeAcceptsIt) {
    ASSERT_EQ(Pack(BuildArgs("plain.exe")).status, 0);
    Outcome signedNow = Pack({"sign", "-o", "signed.exe", "--cert", "cert.pem", "--key", "key.pem", "plain.exe"});
    ASSERT_EQ(signedNow.status, 0) << signedNow.err;
    Outcome builtSigned = Pack(BuildArgs("one-step.exe") + std::vector<std::string>{"--sign-cert", "cert.pem",
                                                                                   "--sign-key", "key.pem"});
    ASSERT_EQ(builtSigned.status, 0) << builtSigned.err;

    const std::string plain = ReadBytesFile(dir + "/plain.exe");
    for (const char* name : {"signed.exe", "one-step.exe"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadBytesFile(dir + "/" + name);
        EXPECT_NE(fs::status(dir + "/" + name).permissions() & fs::perms::owner_exec, fs::perms::none);
        Outcome checked = Shell(std::string("osslsigncode verify -CAfile cert.pem -in ") + name);
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

        // The signature follows the payload: the package's bytes are kept
        // apart from the PE checksum and the certificate directory, and the
        // installer's walk gives the same records, ending before the table.
        const std::uint32_t table = CertificateTableAt(bytes);
        ASSERT_GE(table, plain.size());
        EXPECT_LT(table - plain.size(), 8u);
        std::string kept = bytes.substr(0, plain.size()), expected = plain;
        for (std::string* b : {&kept, &expected}) {
            const std::uint32_t optional = PeekU32(*b, 60) + 24;
            PokeU32(*b, optional + 64, 0);   // checksum
            PokeU32(*b, optional + 128, 0);  // certificate directory
            PokeU32(*b, optional + 132, 0);
        }
        EXPECT_TRUE(kept == expected);
        char message[256];
        EXPECT_EQ(ValidatePayload((dir + "/" + name).c_str(), message, sizeof message), 1) << message;
        std::vector<FileRecord> records = Records(name), plainRecords = Records("plain.exe");
        ASSERT_EQ(records.size(), 4u);
        ASSERT_EQ(records.size(), plainRecords.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].offset, plainRecords[i].offset);
            EXPECT_EQ(records[i].storedSize, plainRecords[i].storedSize);
        }
        EXPECT_EQ(records.back().offset + records.back().storedSize, plain.size());

        EXPECT_EQ(Pack({"list", name, "--json"}).out, Pack({"list", "plain.exe", "--json"}).out);
        ASSERT_EQ(Pack({"extract", name, std::string("out-") + name}).status, 0);
        Outcome verified = Pack({"verify", name});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_NE(verified.out.find("signed (Authenticode) by \"CN = Prova Firma, O = Tarnwell\""),
                  std::string::npos)
            << verified.out;
        EXPECT_NE(verified.out.find("the signature matches the file, and osslsigncode verify finds its certificate "
                                    "not trusted"),
                  std::string::npos)
            << verified.out;
        // Without osslsigncode along PATH, the line says what was not checked.
        Outcome unchecked = Shell("PATH=/nonexistent " + ShellQuote(GLIMMER_BINARY_DIR "/bin/glimmer-pack") + " verify " + name);
        EXPECT_EQ(unchecked.status, 0) << unchecked.err;
        EXPECT_NE(unchecked.out.find("not checked here"), std::string::npos) << unchecked.out;
    }
    ASSERT_EQ(Pack({"extract", "plain.exe", "out-plain"}).status, 0);
    for (const char* file : {"Aurora.scr", "Aurora.dat", "UNINSTAL.EXE", "FILE0001.MP3"}) {
        EXPECT_EQ(ReadBytesFile(dir + "/out-signed.exe/" + file), ReadBytesFile(dir + "/out-plain/" + file)) << file;
        EXPECT_EQ(ReadBytesFile(dir + "/out-one-step.exe/" + file), ReadBytesFile(dir + "/out-plain/" + file)) << file;
    }
    EXPECT_NE(Pack({"verify", "plain.exe"}).out.find("plain.exe: not signed"), std::string::npos);

    // One byte of a file changed after signing: osslsigncode says so.
    std::string changed = ReadBytesFile(dir + "/signed.exe");
    changed[Records("signed.exe")[0].offset + 10] ^= 1;
    Put("changed.exe", changed);
    Outcome modified = Shell("osslsigncode verify -CAfile cert.pem -in changed.exe");
    EXPECT_NE(modified.status, 0);
    EXPECT_NE(modified.out.find("MISMATCH"), std::string::npos) << modified.out;
    // And verify, which cannot see a changed stored byte itself, fails.
    modified = Pack({"verify", "changed.exe"});
    EXPECT_EQ(modified.status, 1) << modified.out;
    EXPECT_NE(modified.err.find("the signature does not match the file"), std::string::npos) << modified.err;
}

TEST_F(SignedPackage, RecordsReachingIntoTheCertificateTableAreRefused) {
    // The last record stretched over the padding and the table: bytes that
    // the signature does not cover would be installed.
    ASSERT_EQ(Pack(BuildArgs("plain.exe")).status, 0);
    ASSERT_EQ(Pack({"sign", "-o", "signed.exe", "--cert", "cert.pem", "--key", "key.pem", "plain.exe"}).status, 0);
    std::string bytes = ReadBytesFile(dir + "/signed.exe");
    const std::uint32_t last = RecordOffsetOf(bytes, 3);
    PokeU32(bytes, last + 4, static_cast<std::uint32_t>(bytes.size()) - PeekU32(bytes, last));
    Put("stretched.exe", bytes);
    Outcome verified = Pack({"verify", "stretched.exe"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.err.find("record 3's data reach into the certificate table"), std::string::npos)
        << verified.err;
    // Re-signing the stretched package would hide the stretch: refused.
    Outcome resigned = Pack({"sign", "-o", "again.exe", "--cert", "cert.pem", "--key", "key.pem", "stretched.exe"});
    EXPECT_EQ(resigned.status, 1);
    EXPECT_FALSE(fs::exists(dir + "/again.exe"));
}

TEST_F(SignedPackage, SigningFailuresLeaveNothing) {
    ASSERT_EQ(Pack(BuildArgs("plain.exe")).status, 0);
    Outcome usage = Pack({"sign", "plain.exe"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("missing -o, --cert, --key"), std::string::npos) << usage.err;
    EXPECT_EQ(Pack(BuildArgs("x.exe") + std::vector<std::string>{"--sign-cert", "cert.pem"}).status, 2);

    Outcome noTool =
        Pack({"sign", "-o", "s.exe", "--cert", "cert.pem", "--key", "key.pem", "plain.exe"}, "PATH=/nonexistent ");
    EXPECT_EQ(noTool.status, 1);
    EXPECT_NE(noTool.err.find("osslsigncode, which signs packages, is not installed"), std::string::npos) << noTool.err;

    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Altro -keyout other.pem "
                    "-out other-cert.pem")
                  .status,
              0);
    // EC keys, whose public point the key file carries, and a key locked by
    // a passphrase.
    for (const char* name : {"ec", "ec-other"})
        ASSERT_EQ(Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                    "-subj /CN=Ec -keyout ") + name + "-key.pem -out " + name + "-cert.pem")
                      .status,
                  0);
    ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:segreto "
                    "-out locked.pem")
                  .status,
              0);
    const struct {
        std::vector<std::string> signing;
        const char* message;
    } kRefused[] = {
        {{"cert.pem", "cert.pem"}, "cert.pem: holds no PEM private key"},
        {{"key.pem", "key.pem"}, "key.pem: holds no PEM certificate"},
        {{"cert.pem", "other.pem"}, "other.pem: is not the private key of the certificate in cert.pem"},
        {{"ec-cert.pem", "ec-other-key.pem"}, "ec-other-key.pem: is not the private key of the certificate in"},
        {{"ec-cert.pem", "key.pem"}, "key.pem: is not the private key of the certificate in ec-cert.pem"},
        {{"cert.pem", "locked.pem"}, "locked.pem: holds no PEM private key without a passphrase"},
        {{"cert.pem", "missing.pem"}, "missing.pem: cannot open"},
        // Nothing listens on port 9 (discard) here.
        {{"cert.pem", "key.pem", "http://127.0.0.1:9/"}, "osslsigncode could not sign it"},
    };
    for (const auto& row : kRefused) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> sign = {"sign", "-o", "s.exe", "--cert", row.signing[0], "--key", row.signing[1]};
        std::vector<std::string> build = BuildArgs("b.exe") + std::vector<std::string>{
                                             "--sign-cert", row.signing[0], "--sign-key", row.signing[1]};
        if (row.signing.size() > 2) {
            sign.insert(sign.end(), {"--timestamp", row.signing[2]});
            build.insert(build.end(), {"--timestamp", row.signing[2]});
        }
        sign.push_back("plain.exe");
        Put("s.exe", "an older file");
        Put("b.exe", "an older file");
        Outcome signing = Pack(sign);
        EXPECT_EQ(signing.status, 1);
        EXPECT_NE(signing.err.find(row.message), std::string::npos) << signing.err;
        EXPECT_EQ(ReadBytesFile(dir + "/s.exe"), "an older file");
        Outcome building = Pack(build);
        EXPECT_EQ(building.status, 1);
        EXPECT_NE(building.err.find(row.message), std::string::npos) << building.err;
        EXPECT_EQ(ReadBytesFile(dir + "/b.exe"), "an older file");
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        EXPECT_EQ(name.find(".glimmer-pack-sign"), std::string::npos) << name;
        EXPECT_NE(name.rfind("b.exe.", 0), 0u) << name;  // build's temporary file
    }
}

TEST_F(SignedPackage, TheSignerIsNamedAsOpenSslNamesIt) {
    // Names that need quoting or escapes, several values in one part, text
    // beyond ASCII: verify names the signer as `openssl x509` does.
    ASSERT_EQ(Pack(BuildArgs("plain.exe")).status, 0);
    const char* const kSubjects[] = {
        "/CN=Citt\xc3\xa0, \xc3\x91" "and\xc3\xba/O=\xce\xa3\xce\xb5\xce\xbb\xce\xae\xce\xbd\xce\xb7",
        "/CN=b+OU=c/O=x;y/OU=#a/L=q\\\"z /emailAddress=a@b.c/DC=org",
        "/C=IT/ST= Lazio/street=via<Roma>/serialNumber=4+2/title=tab\there",
    };
    for (const char* subject : kSubjects) {
        SCOPED_TRACE(subject);
        ASSERT_EQ(Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                    "-utf8 -multivalue-rdn -subj ") +
                        ShellQuote(subject) + " -keyout n-key.pem -out n-cert.pem")
                      .status,
                  0);
        Outcome expected = Shell("openssl x509 -in n-cert.pem -noout -subject -nameopt oneline,-esc_msb,utf8");
        ASSERT_EQ(expected.out.rfind("subject=", 0), 0u) << expected.out;
        const std::string name = expected.out.substr(8, expected.out.find('\n') - 8);
        ASSERT_EQ(Pack({"sign", "-o", "n.exe", "--cert", "n-cert.pem", "--key", "n-key.pem", "plain.exe"}).status, 0);
        Outcome verified = Pack({"verify", "n.exe"});
        EXPECT_NE(verified.out.find("by \"" + name + "\", issued by \"" + name + "\""), std::string::npos)
            << verified.out;
    }
}

// The folders osslsigncode writes into, in the test's folder.
std::vector<std::string> SigningFolders(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".glimmer-pack-sign.", 0) == 0) found.push_back(entry.path());
    return found;
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        pid_t ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == parent) children.push_back(std::stoi(pid));
    }
    return children;
}

TEST_F(SignedPackage, InterruptedSigningEndsOsslsigncodeAndLeavesNothing) {
    ASSERT_EQ(Pack(BuildArgs("plain.exe")).status, 0);
    // A time-stamping server that takes the connection and never answers
    // keeps osslsigncode waiting while the signing is interrupted.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    // Signing alone, and a build that signs: its unsigned temporary file
    // goes too.
    const std::vector<std::vector<std::string>> commands = {
        {"sign", "-o", "s.exe", "--cert", "cert.pem", "--key", "key.pem", "--timestamp", url, "plain.exe"},
        BuildArgs("s.exe") + std::vector<std::string>{"--sign-cert", "cert.pem", "--sign-key", "key.pem",
                                                      "--timestamp", url},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            std::vector<char*> argv = {const_cast<char*>("glimmer-pack")};
            for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execv(GLIMMER_BINARY_DIR "/bin/glimmer-pack", argv.data());
            _exit(127);
        }
        std::vector<pid_t> signers;
        for (int i = 0; i < 1000 && (SigningFolders(dir).empty() || signers.empty()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            signers = ChildrenOf(tool);
        }
        EXPECT_EQ(SigningFolders(dir).size(), 1u);
        ASSERT_EQ(signers.size(), 1u);
        kill(tool, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(signers[0])));
        EXPECT_TRUE(SigningFolders(dir).empty());
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().rfind("s.exe", 0), 0u) << entry.path();
    }
    close(server);
}

}  // namespace
