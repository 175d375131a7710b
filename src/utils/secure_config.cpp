/*
 * Saves and loads settings as Fernet tokens in a JSON file, under one key that both directions
 * obtain from _get_or_create_key(). That step asks the credential store first and turns to the key
 * file when the store yields no usable key. Saving reports failure by exception, while loading
 * catches it, logs it and returns an empty ApiConfig. Keychain jobs are asynchronous and are made
 * blocking by a local event loop, so a QCoreApplication must exist before they can run.
 */
#include "utils/secure_config.h"

#include "utils/fernet.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qt5keychain/keychain.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace secure_config {

namespace {

const logger_config::ModuleLogger log("utils.secure_config");

// Reads errno, so it has to be called before another system call can overwrite the value.
QString errno_text() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Runs a keychain job to its end, or gives up after timeout_ms. Returns false
// on time-out; the job then finishes (and deletes itself) on its own.
bool run_job(QKeychain::Job* job, int timeout_ms)
{
    QEventLoop loop;
    bool finished = false;
    // The loop is also the context object: once it is destroyed after a time-out the connection
    // goes with it, so a late job cannot write to the local variables captured here.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    // Started only after the handler is connected, so a job that ends inside start() is still
    // noticed. The loop is then skipped, because a quit() issued before exec() has no effect and
    // the wait would last until the timer fires.
    job->start();
    // No clicks or key presses are handled while the store is being asked.
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

// Creates path holding text, mode 0600 from the start, and never replaces a
// file that appeared meanwhile: false with errno EEXIST then.
bool create_exclusive(const QString& path, const QByteArray& text, QString* error)
{
    const QFileInfo info(path);
    // The temporary file sits in the target's own folder because a hard link cannot cross file
    // systems. For secure_config.key the template is ".secure_config.key.XXXXXX", and mkstemp()
    // fills in the last six characters.
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkstemp(tmpl.data());  // 0600
    if (fd < 0) {
        *error = errno_text();
        return false;
    }
    // A short write counts as a failure too. The content is synced to disk before the final name
    // exists, so another process that finds the key file does not see it half written.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size()
        && ::fsync(fd) == 0;
    if (!ok) *error = errno_text();
    ok = (::close(fd) == 0) && ok;
    // link() fails with EEXIST when the target exists, where rename() would replace it silently
    // and destroy a key already in use.
    if (ok && ::link(tmpl.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = errno_text();
        ok = false;
    }
    // The caller tells a lost race from a real failure by errno, so the value must survive the
    // unlink() of the temporary name.
    const int saved = errno;
    ::unlink(tmpl.constData());
    errno = saved;
    return ok;
}

}  // namespace

// Keeps "no such entry" apart from "could not ask": _get_or_create_key() stores a new key only
// after NotFound, since after Error the store may hold a key it could not hand out.
CredentialStore::ReadResult KeychainStore::read(const QString& service, const QString& user)
{
    if (!QCoreApplication::instance()) return {Status::Error, {}, QStringLiteral("no application event loop")};
    auto* job = new QKeychain::ReadPasswordJob(service);
    // Auto-deletion is deferred to the event loop, so error() and textData() can still be read
    // right after run_job() returns true. After a time-out the job is not touched again.
    job->setAutoDelete(true);
    job->setKey(user);
    if (!run_job(job, timeout_ms_)) return {Status::Error, {}, QStringLiteral("credential store did not answer")};
    if (job->error() == QKeychain::NoError) return {Status::Found, job->textData(), {}};
    if (job->error() == QKeychain::EntryNotFound) return {Status::NotFound, {}, {}};
    return {Status::Error, {}, job->errorString()};
}

bool KeychainStore::write(const QString& service, const QString& user, const QString& value, QString* error)
{
    if (!QCoreApplication::instance()) {
        if (error) *error = QStringLiteral("no application event loop");
        return false;
    }
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setAutoDelete(true);
    job->setKey(user);
    job->setTextData(value);
    if (!run_job(job, timeout_ms_)) {
        if (error) *error = QStringLiteral("credential store did not answer");
        return false;
    }
    if (job->error() != QKeychain::NoError) {
        if (error) *error = job->errorString();
        return false;
    }
    return true;
}

SecureConfig::SecureConfig(const QString& config_file, std::shared_ptr<CredentialStore> store)
    : config_file_(config_file), store_(store ? std::move(store) : std::make_shared<KeychainStore>())
{
    log()->info(("📁 SecureConfig initialisé - chemin: " + config_file_).toStdString());
}

void SecureConfig::set_credential_store(std::shared_ptr<CredentialStore> store)
{
    store_ = store ? std::move(store) : std::make_shared<KeychainStore>();
}

// Only the last extension is replaced: "secure_config.json" gives "secure_config.key", and
// "a.b.json" would give "a.b.key".
QString SecureConfig::key_file() const
{
    const QFileInfo info(config_file_);
    return info.absolutePath() + "/" + info.completeBaseName() + ".key";
}

std::optional<QString> SecureConfig::_get_or_create_key()
{
    const QString service = service_name();
    const QString user = QString::fromLatin1(kKeyUser);
    const auto found = store_->read(service, user);
    QString store_error = found.error;
    if (found.status == CredentialStore::Status::Found) {
        if (fernet::is_valid_key(found.value.toLatin1())) return found.value.trimmed();
        // The invalid entry is left as it is in the store, and the key file takes over.
        store_error = QStringLiteral("stored key is not a valid key");
    } else if (found.status == CredentialStore::Status::NotFound) {
        const QString key = QString::fromLatin1(fernet::generate_key());
        // A new key is returned only once the store has accepted it. If the write fails this key
        // is dropped, and key_from_file() reads or makes another.
        if (store_->write(service, user, key, &store_error)) return key;
    }
    log()->warn(("Keyring indisponible: " + store_error + ". Bascule sur fichier .key local.").toStdString());
    return key_from_file();
}

std::optional<QString> SecureConfig::key_from_file()
{
    const QString path = key_file();
    auto fail = [&](const QString& why) -> std::optional<QString> {
        log()->warn(("Impossible d'accéder/créer la clé locale: " + why).toStdString());
        return std::nullopt;
    };
    // The key's folder holds the encrypted settings too: the owner's alone.
    if (!paths::make_owner_only_dir(QFileInfo(path).absolutePath())) return fail("cannot make folder of " + path);

    // Two rounds settle a race between processes. If the file is absent in round 0 and
    // create_exclusive() fails with EEXIST, round 1 finds the other process's file and returns its
    // key, so both use the same one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
            const QByteArray key = file.readAll().trimmed();
            file.close();
            // An invalid key file is not overwritten: the call fails and leaves the file for
            // someone to examine or restore.
            if (!fernet::is_valid_key(key)) return fail("key file " + path + " does not hold a valid key");
            // A key file left readable by others is closed down again.
            if ((file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                       | QFileDevice::WriteOther)))
                ::chmod(QFile::encodeName(path).constData(), 0600);
            return QString::fromLatin1(key);
        }
        const QByteArray key = fernet::generate_key();
        QString error;
        if (create_exclusive(path, key, &error)) return QString::fromLatin1(key);
        if (errno != EEXIST) return fail(error);
        // Another process made the file first: read its key.
    }
    return fail("key file " + path + " keeps changing");
}

// The value goes through UTF-8 so that non-ASCII characters survive, while key and token are
// base64 text, for which Latin-1 is enough. Each call gives a different token for the same value,
// so tokens cannot be compared to detect a change.
QString SecureConfig::_encrypt_value(const QString& value, const QString& key) const
{
    return QString::fromLatin1(fernet::Fernet(key.toLatin1()).encrypt(value.toUtf8()));
}

QString SecureConfig::_decrypt_value(const QString& token, const QString& key) const
{
    const auto plain = fernet::Fernet(key.toLatin1()).decrypt(token.toLatin1());
    if (!plain) throw std::runtime_error("invalid token (wrong key or altered value)");
    return QString::fromUtf8(*plain);
}

void SecureConfig::save_api_config(const QString& api_key, const QString& api_url,
                                   const std::optional<QString>& account_number)
{
    // The key is obtained before anything touches the settings file, so a missing key leaves the
    // earlier settings intact.
    const auto key = _get_or_create_key();
    if (!key) throw std::runtime_error("no encryption key available: the settings were not saved");

    // Built from scratch rather than from the existing file, so an account number saved earlier is
    // dropped when none is given now.
    json_file::Json data = json_file::Json::object();
    data["api_key"] = _encrypt_value(api_key, *key).toStdString();
    data["api_url"] = _encrypt_value(api_url, *key).toStdString();
    // load_api_config() deciphers the values only when this flag is the boolean true.
    data["encrypted"] = true;
    if (account_number && !account_number->isEmpty())
        data["account_number"] = _encrypt_value(*account_number, *key).toStdString();

    QString error;
    const bool ok = paths::make_owner_only_dir(QFileInfo(config_file_).absolutePath())
        && json_file::write_json(config_file_, data, {2, true, 0600}, &error);
    if (!ok) {
        // The error is still empty when the folder step failed, because write_json() was then not
        // called.
        if (error.isEmpty()) error = QStringLiteral("cannot make the configuration folder");
        log()->error(("❌ Erreur sauvegarde config API dans " + config_file_ + ": " + error).toStdString());
        throw std::runtime_error(error.toStdString());
    }
    log()->info(("✅ Config API sauvegardée avec succès dans: " + config_file_).toStdString());
}

ApiConfig SecureConfig::load_api_config()
{
    // A missing file is the normal state before the first save, so it gives empty settings without
    // an error in the log.
    if (!QFileInfo::exists(config_file_)) return {};
    try {
        QString error;
        const auto data = json_file::read_json(config_file_, &error);
        if (!data) throw std::runtime_error(error.toStdString());
        if (!data->is_object()) throw std::runtime_error("settings file does not hold a JSON object");

        // An absent or null entry gives nothing, but another type, such as {"api_key": 5}, throws
        // and so empties the whole result.
        auto text_of = [&](const char* name) -> std::optional<QString> {
            const auto it = data->find(name);
            if (it == data->end() || it->is_null()) return std::nullopt;
            if (!it->is_string()) throw std::runtime_error(std::string("value of ") + name + " is not a text");
            return QString::fromStdString(it->get<std::string>());
        };
        ApiConfig config;
        const auto encrypted = data->find("encrypted");
        if (encrypted != data->end() && encrypted->is_boolean() && encrypted->get<bool>()) {
            const auto key = _get_or_create_key();
            if (!key) throw std::runtime_error("no encryption key available");
            auto decrypt = [&](const char* name) -> std::optional<QString> {
                const auto token = text_of(name);
                // An empty text is no token and counts as a missing value. An empty value that was
                // saved does have a token, and comes back as an empty text.
                if (!token || token->isEmpty()) return std::nullopt;
                return _decrypt_value(*token, *key);
            };
            config.api_key = decrypt("api_key");
            config.api_url = decrypt("api_url");
            config.account_number = decrypt("account_number");
        } else {
            config.api_key = text_of("api_key");
            config.api_url = text_of("api_url");
            config.account_number = text_of("account_number");
        }
        // Reached only when every value could be read. One bad token discards the values
        // deciphered before it, so callers do not get a mix of old and missing settings.
        return config;
    } catch (const std::exception& e) {
        log()->error(std::string("Erreur chargement config API: ") + e.what());
        return {};
    }
}

// Performs a full load, including the request to the credential store, so it may block as long as
// load_api_config() does. Both values are tested for emptiness because an empty text can be saved
// and loaded back.
bool SecureConfig::is_configured()
{
    const ApiConfig config = load_api_config();
    return config.api_key && !config.api_key->isEmpty() && config.api_url && !config.api_url->isEmpty();
}

SecureConfig& instance()
{
    static SecureConfig config(QDir(paths::CONFIG_DIR()).filePath("secure_config.json"));
    return config;
}

}  // namespace secure_config
