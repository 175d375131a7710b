// Encrypted ordering-service settings: file layout, key stores, plain and
// foreign files, and failures that must never write settings in clear.

#include "utils/secure_config.h"

#include "utils/fernet.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/paths.h"

#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>
#include <sys/stat.h>

using json_file::Json;
using secure_config::CredentialStore;
using secure_config::SecureConfig;

namespace {

const QString kApiKey = QStringLiteral("ak_live_0123456789abcdef0123456789abcdef");
const QString kUrl = QStringLiteral("https://orders.example.invalid/api/orders");

// In-memory credential store; can be told to fail.
class MemoryStore : public CredentialStore {
public:
    // Set before the first save. A failing read returns Error, which is a different answer from
    // the NotFound of an empty store.
    bool fail_reads = false;
    bool fail_writes = false;
    QMap<QString, QString> entries;
    ReadResult read(const QString& service, const QString& user) override
    {
        // NotFound says the entry is absent, and a save then makes a key and writes it here. Error
        // leaves open whether an entry exists.
        if (fail_reads) return {Status::Error, {}, "locked"};
        // The joined form service/user is also how the tests look a key up in entries, so a change
        // here must be made there too.
        const QString id = service + "/" + user;
        if (!entries.contains(id)) return {Status::NotFound, {}, {}};
        return {Status::Found, entries.value(id), {}};
    }
    bool write(const QString& service, const QString& user, const QString& value, QString* error) override
    {
        // With fail_writes set, error must point to a string. The map is left untouched, so a
        // refused write leaves no entry behind.
        if (fail_writes) {
            *error = "access refused";
            return false;
        }
        entries[service + "/" + user] = value;
        return true;
    }
};

// Gives each test a folder of its own, so a key file or settings left by one test cannot decide
// the result of another.
class SecureConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = QDir(test_support::test_workdir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QDir().mkpath(dir);
        file = dir + "/secure_config.json";
    }
    // NoCredentialStore keeps the system keychain out, which leaves the key file as the place for
    // the key. Two objects made here share state through the disk alone.
    SecureConfig with_key_file() { return SecureConfig(file, std::make_shared<secure_config::NoCredentialStore>()); }
    Json read() { return json_file::read_json(file).value_or(Json()); }
    // ASSERT_TRUE returns from this helper and not from the test that called it, so after a failed
    // write the test runs on, already marked as failed.
    void write(const Json& j) { ASSERT_TRUE(json_file::write_json(file, j)); }
    // Returns the bytes as stored, without parsing. A file that cannot be opened gives an empty
    // array, which would pass a check that some text is absent, so pair such checks with one that
    // expects content.
    QByteArray raw() const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString dir;
    QString file;
};

using test_support::mode_of;

// Tests whether the values are present, not what they hold: an optional with an empty string
// inside counts as present.
bool empty(const secure_config::ApiConfig& c) { return !c.api_key && !c.api_url && !c.account_number; }

}  // namespace

TEST_F(SecureConfigTest, SavesTokensOnlyAndLoadsThemBack)
{
    SecureConfig config = with_key_file();
    config.save_api_config(kApiKey, kUrl);

    const Json saved = read();
    std::vector<std::string> keys;
    for (const auto& item : saved.items()) keys.push_back(item.key());
    // Compares the names in the order the file gives them, so a wrong order fails, and so does an
    // extra key such as account_number.
    EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "api_url", "encrypted"}));
    EXPECT_EQ(saved["encrypted"], Json(true));
    EXPECT_FALSE(raw().contains(kApiKey.toUtf8()));
    // The dot cannot occur in url-safe base64, so a token can never contain this text by chance.
    EXPECT_FALSE(raw().contains("example.invalid"));
    // Pins the two-space indent and api_key as the first entry. Fernet tokens open with a version
    // byte and a timestamp whose high bytes are zero, so their text starts alike.
    EXPECT_TRUE(raw().startsWith("{\n  \"api_key\": \"gAAAAA"));

    const auto loaded = config.load_api_config();
    // The fallback text turns a missing value into a readable mismatch instead of an access to an
    // empty optional.
    EXPECT_EQ(loaded.api_key.value_or("<none>"), kApiKey);
    EXPECT_EQ(loaded.api_url.value_or("<none>"), kUrl);
    EXPECT_FALSE(loaded.account_number.has_value());
    EXPECT_TRUE(config.is_configured());

    // Owner-only files; the key file sits beside the settings.
    EXPECT_EQ(config.key_file(), dir + "/secure_config.key");
    for (const QString& path : {config.key_file(), file})
        EXPECT_EQ(mode_of(path), 0600) << path.toStdString();
    QFile key(config.key_file());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fernet::is_valid_key(key.readAll().trimmed()));
}

TEST_F(SecureConfigTest, AMissingFolderIsMadeTheOwnersAlone)
{
    const QString inner = dir + "/config";
    // With no umask bits a folder made with default rights would be open to everybody, so the 0700
    // below has to come from the code that makes it.
    test_support::ScopedUmask open_umask(0);
    SecureConfig config(inner + "/secure_config.json", std::make_shared<secure_config::NoCredentialStore>());
    config.save_api_config(kApiKey, kUrl);
    EXPECT_TRUE(config.is_configured());
    EXPECT_EQ(mode_of(inner), 0700);
}

TEST_F(SecureConfigTest, AccountNumberIsKeptOnlyWhenGiven)
{
    SecureConfig config = with_key_file();
    // Letters outside ASCII show that the text survives its way to bytes, through encryption and
    // back.
    config.save_api_config(kApiKey, kUrl, QStringLiteral("ZR-Ünïcode-42"));
    // By name account_number would sort before api_key, so this shows that the file is not sorted
    // alphabetically.
    EXPECT_EQ(read().items().begin().key(), "api_key");
    EXPECT_TRUE(read().contains("account_number"));
    EXPECT_EQ(config.load_api_config().account_number.value_or("<none>"), QStringLiteral("ZR-Ünïcode-42"));

    // A null QString counts as no number. The save drops the number stored before instead of
    // carrying it over.
    config.save_api_config(kApiKey, kUrl, QString());
    EXPECT_FALSE(read().contains("account_number"));
    EXPECT_FALSE(config.load_api_config().account_number.has_value());
}

TEST_F(SecureConfigTest, EachSaveUsesFreshTokens)
{
    SecureConfig config = with_key_file();
    config.save_api_config(kApiKey, kUrl);
    const Json first = read();
    config.save_api_config(kApiKey, kUrl);
    const Json second = read();
    // Fernet uses a random initialisation vector, so equal text gives different tokens even when
    // both saves fall in the same second.
    EXPECT_NE(first["api_key"], second["api_key"]);
    EXPECT_NE(first["api_url"], second["api_url"]);
    EXPECT_EQ(config.load_api_config().api_key.value_or("<none>"), kApiKey);
}

TEST_F(SecureConfigTest, PlainFilesAreStillRead)
{
    // The null Json stands for a file with no flag at all, the other round for a flag that says
    // false. Both must be read as plain text.
    for (const Json& flag : {Json(), Json(false)}) {
        Json plain = {{"api_url", kUrl.toStdString()}, {"account_number", "ZR-1"}, {"api_key", kApiKey.toStdString()}};
        if (!flag.is_null()) plain["encrypted"] = flag;
        write(plain);
        SecureConfig config = with_key_file();
        const auto loaded = config.load_api_config();
        EXPECT_EQ(loaded.api_key.value_or("<none>"), kApiKey);
        EXPECT_EQ(loaded.api_url.value_or("<none>"), kUrl);
        EXPECT_EQ(loaded.account_number.value_or("<none>"), QStringLiteral("ZR-1"));
        EXPECT_TRUE(config.is_configured());
    }
}

TEST_F(SecureConfigTest, UnreadableFilesGiveNothing)
{
    // Tokens under this key are well formed, but the configuration has no access to the key, so
    // they fail on decryption and not on parsing.
    const fernet::Fernet foreign(fernet::generate_key());
    auto token = [&](const char* text) { return foreign.encrypt(text).toStdString(); };
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"tokens under another key",
         QByteArray::fromStdString(
             Json({{"api_key", token("k")}, {"api_url", token("u")}, {"encrypted", true}}).dump())},
        {"altered token", R"({"api_key": "gAAAAAnot-a-token", "api_url": "x", "encrypted": true})"},
        {"not JSON", "{ api_key: "},
        {"not an object", "[1, 2]"},
        {"value not a text", R"({"api_key": 12, "api_url": "u"})"},
        {"empty file", ""},
    };
    SecureConfig config = with_key_file();
    config.save_api_config("k", "u");  // makes the local key
    for (const auto& c : cases) {
        // Written as raw bytes because some cases are not valid JSON. The local key exists by now,
        // so the foreign tokens meet a working key that does not fit.
        ASSERT_TRUE(json_file::write_file_atomic(file, c.content));
        EXPECT_TRUE(empty(config.load_api_config())) << c.what;
        EXPECT_FALSE(config.is_configured()) << c.what;
    }
    QFile::remove(file);
    // A missing file gives the same empty result as a damaged one, and load does not throw.
    EXPECT_TRUE(empty(config.load_api_config()));
    EXPECT_FALSE(config.is_configured());
}

TEST_F(SecureConfigTest, CredentialStoreIsPreferredOverTheKeyFile)
{
    // A key file from an earlier headless run is ignored while the store works.
    const QByteArray file_key = fernet::generate_key();
    ASSERT_TRUE(json_file::write_file_atomic(dir + "/secure_config.key", file_key, 0600));
    auto store = std::make_shared<MemoryStore>();
    SecureConfig config(file, store);
    config.save_api_config(kApiKey, kUrl);

    const QString stored = store->entries.value("Mirelune/encryption_key");
    ASSERT_TRUE(fernet::is_valid_key(stored.toLatin1()));
    EXPECT_NE(stored.toLatin1(), file_key);
    // Decrypting the saved token with the stored key proves that this key was used for the file,
    // not merely put into the store.
    EXPECT_TRUE(fernet::Fernet(stored.toLatin1()).decrypt(QByteArray::fromStdString(read()["api_key"].get<std::string>())));
    EXPECT_EQ(config.load_api_config().api_key.value_or("<none>"), kApiKey);

    // The same key serves later loads: no second key is made.
    config.save_api_config(kApiKey, kUrl);
    EXPECT_EQ(store->entries.value("Mirelune/encryption_key"), stored);
}

TEST_F(SecureConfigTest, FailingStoreFallsBackToTheKeyFile)
{
    // First round: the read itself fails. Second round: the read answers NotFound and the write of
    // a new key is refused. Both rounds share one folder, so the second starts with the first
    // round's key file in place.
    for (const bool reads_fail : {true, false}) {
        auto store = std::make_shared<MemoryStore>();
        store->fail_reads = reads_fail;
        store->fail_writes = true;
        SecureConfig config(file, store);
        config.save_api_config(kApiKey, kUrl);
        EXPECT_TRUE(store->entries.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(config.key_file()));
        EXPECT_EQ(config.load_api_config().api_key.value_or("<none>"), kApiKey);
    }
}

TEST_F(SecureConfigTest, NoKeyMeansNothingIsWritten)
{
    // The folder cannot be made: neither key file nor settings can exist.
    ASSERT_TRUE(json_file::write_file_atomic(dir + "/blocker", "file, not folder"));
    // A regular file in the middle of the path stops the folder from being made even for root,
    // whom folder permissions would not hold back.
    SecureConfig blocked(dir + "/blocker/secure_config.json", std::make_shared<secure_config::NoCredentialStore>());
    EXPECT_THROW(blocked.save_api_config(kApiKey, kUrl), std::runtime_error);
    EXPECT_TRUE(empty(blocked.load_api_config()));

    // A damaged key file is neither used nor replaced.
    ASSERT_TRUE(json_file::write_file_atomic(dir + "/secure_config.key", "garbage", 0600));
    SecureConfig damaged = with_key_file();
    // The save throws instead of making a new key. Settings encrypted earlier could not be read
    // with a new key, so the damaged one must stay.
    EXPECT_THROW(damaged.save_api_config(kApiKey, kUrl), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(file));
    QFile key(dir + "/secure_config.key");
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), QByteArray("garbage"));
}

TEST_F(SecureConfigTest, KeyFileIsReadTrimmedAndTightened)
{
    const QByteArray key = fernet::generate_key();
    // Leading spaces, a trailing newline and mode 0644 imitate a key file that was put there by
    // hand.
    ASSERT_TRUE(json_file::write_file_atomic(dir + "/secure_config.key", "  " + key + "\n", 0644));
    SecureConfig config = with_key_file();
    config.save_api_config(kApiKey, kUrl);
    // Decrypts with the clean key, which shows that the padded one was accepted and not exchanged
    // for a new one.
    EXPECT_TRUE(fernet::Fernet(key).decrypt(QByteArray::fromStdString(read()["api_url"].get<std::string>())));
    EXPECT_EQ(mode_of(config.key_file()), 0600);
}

TEST_F(SecureConfigTest, SecretsNeverReachTheLog)
{
    SecureConfig config = with_key_file();
    config.save_api_config(kApiKey, kUrl, QStringLiteral("ZR-9"));
    config.load_api_config();
    // The broken token adds the failure path to the log, after a save and a good load.
    write(Json{{"api_key", "gAAAAAbroken"}, {"api_url", "x"}, {"encrypted", true}});
    config.load_api_config();
    // Buffered lines have to reach the file before it is read below.
    logger_config::get_logger("utils.secure_config")->flush();
    QFile log(logger_config::current_log_file());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // Proves that the log holds output of this code. Without it the checks for absent secrets
    // would also pass on an empty log.
    EXPECT_TRUE(text.contains("SecureConfig"));
    EXPECT_FALSE(text.contains(kApiKey.toUtf8()));
    QFile key(config.key_file());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_FALSE(text.contains(key.readAll().trimmed()));
}

TEST(SecureConfigInstance, LivesInTheConfigFolderAndStartsUnconfigured)
{
    EXPECT_EQ(secure_config::instance().config_file(), QDir(paths::CONFIG_DIR()).filePath("secure_config.json"));
    EXPECT_EQ(secure_config::instance().service_name(), QStringLiteral("Mirelune"));
    // Holds as long as nothing run earlier left settings in the shared config folder.
    EXPECT_FALSE(secure_config::is_configured());
}

TEST(KeychainStore, AnswersOrGivesUpWithinItsTimeOut)
{
    secure_config::KeychainStore store(1500);
    QElapsedTimer timer;
    timer.start();
    const auto result = store.read("Mirelune-test-probe", "absent-entry");
    // The limit is well above the store's own 1500, so a slow machine does not fail the test while
    // a read that hangs does.
    EXPECT_LT(timer.elapsed(), 4000);
    // Both NotFound and Error pass, so the test also runs where no keychain answers.
    EXPECT_NE(result.status, CredentialStore::Status::Found);
}
