/*
 * Performs blocking HTTP exchanges on one libcurl easy handle driven through a multi handle.
 * Client::send and Client::download hold the mutex while with_redirects calls Impl::perform once
 * per hop. During a transfer the callbacks fill a Transfer on perform's stack and note there why
 * they aborted; perform then turns those notes, or libcurl's own code, into a Response. The
 * transfer loop measures silence itself, which keeps a read time-out distinct from a connect
 * time-out. A download streams through a QSaveFile that is committed only after a complete 2xx
 * reply.
 */
#include "utils/http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>

namespace http_client {

namespace {

using Clock = std::chrono::steady_clock;

// Five redirects followed means at most six requests. A redirect in the sixth reply is handed back
// as an ordinary reply, not as an error.
constexpr int kMaxRedirects = 5;
// How often the transfer loop wakes up to check the read time-out.
constexpr int kPollMs = 20;

void global_init()
{
    // Clients may be constructed on several threads; call_once makes the others wait until
    // libcurl's global state is ready.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    // Lets to_file() ask for the reply code while the transfer is still running.
    CURL* easy = nullptr;
    qint64 max_bytes = 0;
    bool head = false;  // a HEAD reply announces a length but carries no body
    // Stays -1 until a Content-Length is parsed, and reaches the progress callback in that form.
    qint64 total = -1;
    qint64 received = 0;
    // The previous counters, kept so that on_progress can tell movement from an idle call.
    curl_off_t last_up = 0;
    curl_off_t last_down = 0;
    // While false, the loop does not check the read time-out; the connect time-out covers that
    // phase.
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
    Headers headers;
    QByteArray body;
    QSaveFile* file = nullptr;  // download target, written only for a 2xx reply
    const Progress* progress = nullptr;
    // A callback can only tell libcurl to abort, not why. The reason is kept in these flags, which
    // perform reads before libcurl's code.
    bool too_large = false;
    bool cancelled = false;
    bool file_error = false;
    QString file_error_text;

    void touch() { last_activity = Clock::now(); }
    // Decided by the status of the current reply, so the error page of a 404 goes to memory even
    // during a download.
    bool to_file() const
    {
        if (!file) return false;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code >= 200 && code < 300;
    }
};

// libcurl delivers one complete header line per call, without a terminating zero. Returning
// anything but n aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    QByteArray line(data, static_cast<int>(n));
    line = line.trimmed();
    if (line.startsWith("HTTP/")) {
        // A new reply begins (after 100 Continue or an interim reply).
        t->headers.clear();
        t->total = -1;
        return n;
    }
    const int colon = line.indexOf(':');
    // The blank line that ends the headers has no colon; it is accepted and skipped.
    if (colon <= 0) return n;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    t->headers.append({name, value});
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        if (ok) {
            t->total = length;
            // A length equal to the cap is accepted. Replies that announce no length are caught by
            // the running count in on_write.
            if (length > t->max_bytes && !t->head) {
                t->too_large = true;
                return 0;  // aborts before any byte of the body is read
            }
        }
    }
    return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    // Counted before storing, so the chunk that crosses the cap is dropped: with a cap of 100 and
    // 90 received, a chunk of 20 makes 110 and aborts.
    t->received += static_cast<qint64>(n);
    if (t->received > t->max_bytes) {
        t->too_large = true;
        return 0;
    }
    if (t->to_file()) {
        if (t->file->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
            t->file_error = true;
            t->file_error_text = t->file->errorString();
            return 0;
        }
        // Both a null pointer and an empty function mean that nobody wants progress. Bodies kept
        // in memory do not report any.
        if (t->progress && *t->progress && !(*t->progress)(t->received, t->total)) {
            t->cancelled = true;
            return 0;
        }
    } else {
        t->body.append(data, static_cast<int>(n));
    }
    return n;
}

// libcurl also calls this while nothing moves, so only a changed counter counts as activity.
// Uploaded bytes count too, which keeps a long upload from being taken for a silent server.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->last_down || ulnow != t->last_up) {
        t->last_down = dlnow;
        t->last_up = ulnow;
        t->touch();
    }
    return 0;
}

// Called once the connection (and TLS handshake) is up: the read time-out
// starts counting from here.
int on_connected(void* user, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(user);
    // libcurl also makes this call for a reused connection, so the read time-out applies there as
    // well.
    t->connected = true;
    t->touch();
    return CURL_PREREQFUNC_OK;
}

ErrorKind classify(CURLcode code, long os_errno)
{
    switch (code) {
    case CURLE_OK: return ErrorKind::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return ErrorKind::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ErrorKind::Dns;
    case CURLE_COULDNT_CONNECT: return os_errno == ECONNREFUSED ? ErrorKind::Refused : ErrorKind::Connection;
    // The connect limit is the only time limit perform gives to libcurl; read time-outs are
    // detected by its loop and do not pass through here.
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::ConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return ErrorKind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return ErrorKind::Connection;
    default: return ErrorKind::Other;
    }
}

bool same_origin(const QUrl& a, const QUrl& b)
{
    auto default_port = [](const QUrl& u) { return u.scheme().toLower() == "https" ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(default_port(a)) == b.port(default_port(b));
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

QString error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::None: return QStringLiteral("no error");
    case ErrorKind::InvalidUrl: return QStringLiteral("invalid URL");
    case ErrorKind::Dns: return QStringLiteral("host name not resolved");
    case ErrorKind::Refused: return QStringLiteral("connection refused");
    case ErrorKind::Connection: return QStringLiteral("connection failed");
    case ErrorKind::ConnectTimeout: return QStringLiteral("connect timeout");
    case ErrorKind::ReadTimeout: return QStringLiteral("read timeout");
    case ErrorKind::Tls: return QStringLiteral("TLS failure");
    case ErrorKind::TooLarge: return QStringLiteral("reply too large");
    case ErrorKind::Cancelled: return QStringLiteral("cancelled");
    case ErrorKind::File: return QStringLiteral("file error");
    case ErrorKind::Other: return QStringLiteral("transfer error");
    }
    return QString();
}

QByteArray Response::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return QByteArray();
}

// Both handles serve one transfer at a time; the mutex of Client guards them and ca_bundle.
struct Client::Impl {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    QByteArray ca_bundle;

    // One exchange, no redirect followed; the Location of a 3xx reply goes to redirect_target.
    Response perform(const Request& request, QSaveFile* file, const Progress* progress, QByteArray* redirect_target);
};

Client::Client() : impl_(std::make_unique<Impl>())
{
    global_init();
    // Either handle may come back null; perform checks for that and reports an error instead of
    // the constructor failing.
    impl_->multi = curl_multi_init();
    impl_->easy = curl_easy_init();
}

Client::~Client()
{
    // perform has already taken the easy handle out of the multi handle, so it can be freed first.
    if (impl_->easy) curl_easy_cleanup(impl_->easy);
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

void Client::set_ca_bundle(const QString& pem_path)
{
    // Waits for a running request to finish; the new bundle applies from the next exchange on.
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->ca_bundle = pem_path.isEmpty() ? QByteArray() : QFile::encodeName(pem_path);
}

Response Client::Impl::perform(const Request& request, QSaveFile* file, const Progress* progress,
                               QByteArray* redirect_target)
{
    // Cleared first so that an early return cannot leave a target to follow.
    redirect_target->clear();
    Response response;
    response.final_url = request.url;
    const QUrl url(request.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        response.error = ErrorKind::InvalidUrl;
        response.error_text = QStringLiteral("invalid URL (http or https expected)");
        return response;
    }
    if (!multi || !easy) {
        response.error = ErrorKind::Other;
        response.error_text = QStringLiteral("HTTP layer could not be initialised");
        return response;
    }

    // Drops the previous request's options but keeps live connections, so each option needed has
    // to be set again below.
    curl_easy_reset(easy);
    Transfer t;
    t.easy = easy;
    t.max_bytes = request.max_body_bytes;
    t.file = file;
    t.progress = progress;
    // libcurl writes into this buffer during the transfer, so it has to live as long as the loop.
    char error_buffer[CURL_ERROR_SIZE] = {0};

    const QByteArray url_bytes = url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects itself, because with_redirects first compares the origins.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals, which are unsuitable in a program with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, in addition to the chain check
    // above.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bundle.constData());
        // Without this a built-in certificate directory could still be consulted beside the
        // bundle.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // The progress callback is not called unless this is switched to 0.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

    const QByteArray method = request.method.toUpper();
    t.head = method == "HEAD";
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // The custom verb replaces only the word in the request line; the POST option below still
        // makes libcurl send the body, for a PUT for example.
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // An explicit size lets the body contain zero bytes. libcurl does not copy the data set
        // next, so request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.constData());
    }

    struct curl_slist* header_list = nullptr;
    for (const auto& h : request.headers) {
        // In libcurl's syntax "Name;" sends a header with an empty value, while "Name:" would
        // suppress the header.
        const QByteArray line = h.second.isEmpty() ? h.first + ";" : h.first + ": " + h.second;
        header_list = curl_slist_append(header_list, line.constData());
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    header_list = curl_slist_append(header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

    bool read_timed_out = false;
    CURLcode code = CURLE_OK;
    curl_multi_add_handle(multi, easy);
    // Each round advances the transfer, leaves if it has ended, checks for silence and then waits
    // up to kPollMs for socket activity. A read time-out is therefore noticed about 20 ms late at
    // worst while the loop is waiting.
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            // Stands for a failure of the multi handle itself; classify turns it into Other.
            code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // The transfer's result is available only through this message queue, not from
            // curl_multi_perform.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
            break;
        }
        if (t.connected
            && Clock::now() - t.last_activity > std::chrono::milliseconds(request.read_timeout_ms)) {
            read_timed_out = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    // Also ends a transfer that timed out, and must happen before the next perform adds the handle
    // again. The header list is freed afterwards because libcurl uses it without copying.
    curl_multi_remove_handle(multi, easy);
    curl_slist_free_all(header_list);

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    char* effective = nullptr;
    // The string belongs to the handle, so it is copied.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.final_url = QString::fromUtf8(effective);

    response.status = static_cast<int>(status);
    response.headers = t.headers;
    response.body = t.body;

    // The reasons noted here go first: after a read time-out code is still CURLE_OK, and a
    // callback's abort reaches libcurl as a mere write error, which classify would call Other.
    if (read_timed_out) {
        response.error = ErrorKind::ReadTimeout;
        response.error_text = QStringLiteral("no data from the server for %1 ms").arg(request.read_timeout_ms);
    } else if (t.too_large) {
        response.error = ErrorKind::TooLarge;
        response.error_text = QStringLiteral("reply larger than %1 bytes").arg(request.max_body_bytes);
    } else if (t.cancelled) {
        response.error = ErrorKind::Cancelled;
        response.error_text = QStringLiteral("download cancelled");
    } else if (t.file_error) {
        response.error = ErrorKind::File;
        response.error_text = t.file_error_text;
    } else if (code != CURLE_OK) {
        response.error = classify(code, os_errno);
        // The buffer holds the more specific text but may be empty; the general text for the code
        // then takes its place.
        response.error_text = error_buffer[0] ? QString::fromUtf8(error_buffer) : QString::fromUtf8(curl_easy_strerror(code));
    }
    // A partial body is not handed out; status and headers stay for diagnosis.
    if (!response.ok()) response.body.clear();

    if (response.ok() && is_redirect(response.status)) {
        char* location = nullptr;
        // libcurl resolves a relative Location against the request's URL, so the target is
        // absolute.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            *redirect_target = QByteArray(location);
    }
    return response;
}

namespace {

// Follows same-origin redirects: 307 and 308 repeat the request as it was,
// the others turn it into a body-less GET, as browsers do.
template <typename Perform>
Response with_redirects(const Request& request, Perform perform)
{
    // Headers are carried unchanged to each hop, credentials included, which is why the origin is
    // checked before continuing.
    Request current = request;
    for (int hop = 0;; ++hop) {
        QByteArray target;
        Response r = perform(current, &target);
        if (!r.ok() || request.redirects == Redirects::None || !is_redirect(r.status) || hop >= kMaxRedirects
            || target.isEmpty())
            return r;
        const QUrl from(current.url);
        const QUrl to = QUrl::fromEncoded(target);
        // The 3xx reply itself goes back to the caller, who can still read its status and
        // Location.
        if (!same_origin(from, to)) return r;
        current.url = to.toString();
        // A POST answered with 303 continues as GET without a body; answered with 307 it is posted
        // again.
        if (r.status != 307 && r.status != 308) {
            current.method = "GET";
            current.body.clear();
        }
    }
}

}  // namespace

Response Client::send(const Request& request)
{
    // Held across the entire redirect chain, since the hops share one easy handle.
    std::lock_guard<std::mutex> lock(mutex_);
    return with_redirects(request, [&](const Request& req, QByteArray* target) {
        return impl_->perform(req, nullptr, nullptr, target);
    });
}

Response Client::download(const Request& request, const QString& file_path, const Progress& progress)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QFileInfo info(file_path);
    Response r;
    if (!QDir().mkpath(info.absolutePath())) {
        r.error = ErrorKind::File;
        r.error_text = QStringLiteral("cannot make folder %1").arg(info.absolutePath());
        return r;
    }
    std::unique_ptr<QSaveFile> file;
    r = with_redirects(request, [&](const Request& req, QByteArray* target) {
        // Each hop gets a fresh file; replacing the previous object discards its uncommitted
        // temporary file.
        file = std::make_unique<QSaveFile>(file_path);
        if (!file->open(QIODevice::WriteOnly)) {
            Response failed;
            failed.error = ErrorKind::File;
            failed.error_text = file->errorString();
            // An error result ends with_redirects at once, so no request is made without a
            // writable target.
            return failed;
        }
        return impl_->perform(req, file.get(), &progress, target);
    });
    if (!file) return r;
    if (r.ok() && r.status >= 200 && r.status < 300) {
        // The target is replaced here. A failed commit turns a good reply into a File error.
        if (!file->commit()) {
            r.error = ErrorKind::File;
            r.error_text = file->errorString();
        }
    } else {
        // Discards the temporary file, so an existing target keeps its content.
        file->cancelWriting();
    }
    return r;
}

}  // namespace http_client
