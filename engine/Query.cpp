#include "engine/Query.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Configuration.h"
#include "core/PeerText.h"
#include "core/StringUtil.h"
#include "engine/TaskManager.h"
#include "net/OrvexProtocol.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

AtomicInt Query::s_errors;

namespace {

// Set on threads whose exchanges must finish before the thread lets go of the task.
thread_local bool t_blocking = false;

// Level of the request and reply lines.
constexpr int kWireLogLevel = 4;

// Members whose values identify the device; never shown in a log line.
const char* const kSecretMembers[] = {"oemid", "deviceid", "uid"};
constexpr const char* kSecretMask = "****";

const cJSON* Member(const cJSON* object, const char* name) {
    if (!object || !name) return nullptr;
    return cJSON_GetObjectItem(object, name);
}

bool HoldsText(const cJSON* item) {
    return cJSON_IsString(item) && item->valuestring != nullptr;
}

// Whether text at position i opens the quoted member name (without regard to case) that is
// followed by a colon; on success *valueStart is the first byte after the colon and blanks.
bool IsMemberAt(const char* text, size_t i, const char* name, size_t* valueStart) {
    if (text[i] != '"') return false;
    size_t length = strlen(name);
    if (strncasecmp(text + i + 1, name, length) != 0 || text[i + 1 + length] != '"') return false;
    size_t j = i + length + 2;
    while (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n') ++j;
    if (text[j] != ':') return false;
    ++j;
    while (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n') ++j;
    *valueStart = j;
    return true;
}

// End of the value that starts at i: past the closing quote of a string, else at the next
// delimiter of the enclosing object or array.
size_t ValueEnd(const char* text, size_t i) {
    if (text[i] == '"') {
        size_t j = i + 1;
        while (text[j] && text[j] != '"') j += (text[j] == '\\' && text[j + 1]) ? 2 : 1;
        return text[j] ? j + 1 : j;
    }
    size_t j = i;
    while (text[j] && text[j] != ',' && text[j] != '}' && text[j] != ']') ++j;
    return j;
}

}  // namespace

std::string MaskSecrets(const char* text) {
    std::string out;
    if (!text) return out;
    size_t length = strlen(text);
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        size_t valueStart = 0;
        const char* matched = nullptr;
        for (const char* name : kSecretMembers) {
            if (IsMemberAt(text, i, name, &valueStart)) {
                matched = name;
                break;
            }
        }
        if (!matched) {
            out += text[i++];
            continue;
        }
        out.append(text + i, valueStart - i);
        out += '"';
        out += kSecretMask;
        out += '"';
        i = ValueEnd(text, valueStart);
    }
    return out;
}

const char* StatusCodeText(int status) {
    switch (status) {
        case 202:
            return "Incomplete: Request accepted. Check back later";
        case 206:
            return "Partial: Response contains only preliminary results. Check back later";
        case 400:
            return "Bad Request: The request was malformed";
        case 401:
            return "Unauthorized: Invalid or missing credentials OEM, Device, or UID";
        case 403:
            return "Invalid Request: Missing values, queries, etc";
        case 500:
            return "Internal Error: The server encountered an internal error processing the "
                   "request";
        default:
            return "Unrecognized Error: The error code is not recognized";
    }
}

bool CheckJsonStatus(const cJSON* reply, const char* name) {
    if (!name) name = "";
    if (!reply) {
        Log(1, "CheckJsonStatus %s: Null cJSON pointer", name);
        return false;
    }
    const cJSON* statusItem = Member(reply, "status");
    if (!statusItem) {
        Log(1, "Missing status in response");
        return false;
    }
    // The integer value whatever the member's JSON type, as the service has always been read.
    int status = statusItem->valueint;
    if (status == 200) return true;
    if (status == 202) return false;

    const cJSON* description = Member(reply, "statusdescription");
    Log(1, "%s failed with status code: %d: %s", name, status,
        HoldsText(description) ? PeerText(description->valuestring).c_str()
                               : StatusCodeText(status));
    const cJSON* code = Member(reply, "error_code");
    const cJSON* codeText = Member(reply, "error_code_description");
    if (code && HoldsText(codeText))
        Log(1, "Error code %d: %s", code->valueint, PeerText(codeText->valuestring).c_str());
    const cJSON* message = Member(reply, "errormsg");
    if (HoldsText(message)) Log(1, "Server message: %s", PeerText(message->valuestring).c_str());
    return false;
}

Query::BlockingScope::BlockingScope() : m_previous(t_blocking) {
    t_blocking = true;
}

Query::BlockingScope::~BlockingScope() {
    t_blocking = m_previous;
}

Query::Query(const char* path, const char* name)
    : m_protocol(nullptr),
      m_query(nullptr),
      m_path(path),
      m_name(name ? name : ""),
      m_handler(nullptr),
      m_root(nullptr),
      m_status(0),
      m_restarted(false),
      m_replied(false),
      m_reused(false),
      m_resent(false),
      m_watch(&Query::OnStall, this, kExchangeTimeouts) {}

Query::~Query() {
    ReleaseProtocol();
    free(m_query);
    cJSON_Delete(m_root);
}

void Query::SetQuery(char* text) {
    free(m_query);
    m_query = text;
}

bool Query::SetRequest(cJSON* request) {
    if (!request) {
        Log(1, "Query(%s): cannot build the request", m_name);
        return false;
    }
    char* text = cJSON_PrintUnformatted(request);
    cJSON_Delete(request);
    if (!text) {
        Log(1, "Query(%s): cannot print the request", m_name);
        return false;
    }
    SetQuery(text);
    return true;
}

void Query::SetProtocol(OrvexProtocol* protocol) {
    if (m_protocol) ReleaseProtocol();
    m_protocol = protocol;
    if (m_protocol) TaskManager::Instance().AttachProtocol(m_protocol);
}

void Query::ReleaseProtocol() {
    Log(5, "Query: ReleaseProtocol");
    m_watch.Stop();
    if (!m_protocol) return;
    m_protocol->SetEventHandler(nullptr);
    m_protocol->WatchProgress(nullptr);
    m_protocol->GetConnection().SetDeadline(0);
    TaskManager::Instance().ReleaseProtocol(m_protocol);
    m_protocol = nullptr;
}

bool Query::IsPolling() {
    return TCPConnection::HasPoll() && !t_blocking;
}

bool Query::FollowsConnectionEvents() {
    return !TCPConnection::HasPoll() || !t_blocking;
}

uint32_t Query::GetErrorCount(bool reset) {
    return static_cast<uint32_t>(reset ? s_errors.reset() : s_errors.value());
}

bool Query::WaitForWrite() {
    if (FollowsConnectionEvents()) {
        // Before the connect: a connect that fails at once may already have deleted the task.
        if (TCPConnection::HasPoll()) m_watch.Start();
        m_protocol->WatchProgress(&m_watch);
        m_protocol->SetEventHandler(&m_relay);
        return m_protocol->WaitForWrite();
    }
    // The connection has no handler, so it connects and transfers blocking.
    m_protocol->SetEventHandler(nullptr);
    return m_relay.OnWrite();
}

bool Query::WaitForRead() {
    if (FollowsConnectionEvents()) return m_protocol->WaitForRead();
    return m_relay.OnRead();
}

bool Query::Start(iEventHandler* handler) {
    Log(5, "Query(%s): Start", m_name);
    if (!m_protocol) return false;
    m_handler = handler;
    m_relay.SetTarget(handler);
    m_replied = false;
    m_reused = m_protocol->GetConnection().IsOpen();
    if (!IsPolling()) {
        // Blocking, each read and write is bounded by its socket time-out; this bounds them all.
        const int64_t seconds = Configuration::Instance().GetRcvTimeout();
        if (seconds > 0)
            m_protocol->GetConnection().SetDeadline(TCPConnection::NowMs() +
                                                    seconds * 1000 * kExchangeTimeouts);
    }
    return WaitForWrite();
}

bool Query::Send() {
    Log(5, "Query(%s): Send", m_name);
    if (!m_protocol || !m_query) return false;
    // The connection is up: its set-up was a step.
    m_watch.Step();
    if (LogLevel() >= kWireLogLevel) {
        Log(kWireLogLevel, "Query(%s): WRITE %s", m_name, MaskSecrets(m_query).c_str());
    }
    int result = m_protocol->Send(m_path, m_query);
    Log(5, "Query Send result: %s", result == OrvexProtocol::kResultOk ? "OK" : "FAIL");
    if (result == OrvexProtocol::kResultIoError && m_reused && !m_restarted && !m_resent) {
        // A kept connection that the service has closed fails the first write, as it ends the
        // stream of the first read: the request goes once more, on a new connection. Every
        // failure of that repeat has already failed the task through its own OnError, so this
        // call reports the exchange as handled.
        Log(4, "%s: send on a kept connection failed: sending once more", m_name);
        m_reused = false;
        m_resent = true;
        m_protocol->Close();
        WaitForWrite();
        return true;
    }
    if (result != OrvexProtocol::kResultOk) return false;
    m_watch.Step();
    return WaitForRead();
}

void Query::OnStall(void* arg) {
    Query* query = static_cast<Query*>(arg);
    if (!query->m_protocol || !query->m_protocol->GetConnection().LogResolveStall())
        Log(1, "Query(%s): no reply from %s within %u s (or %u s in all)", query->m_name,
            query->m_protocol ? query->m_protocol->GetConnection().GetHostName().c_str() : "",
            static_cast<unsigned>(Configuration::Instance().GetRcvTimeout()),
            static_cast<unsigned>(Configuration::Instance().GetRcvTimeout() * kExchangeTimeouts));
    // A late reply must not be read as the answer to the connection's next request.
    if (query->m_protocol) query->m_protocol->Close();
    // The relay keeps the task, which holds this query, until its OnError returned.
    query->m_relay.OnError();
}

void Query::Cancel() {
    Log(5, "Query(%s): Cancel", m_name);
    ReleaseProtocol();
}

bool Query::Receive() {
    Log(5, "Query(%s): Receive", m_name);
    if (!m_protocol) return false;
    std::vector<char> reply;
    int result = m_protocol->Receive(reply);
    if (result == OrvexProtocol::kResultEndOfStream) {
        Log(4, "%s: EOF on read: restarting", m_name);
        return Restart();
    }
    ReleaseProtocol();
    if (result != OrvexProtocol::kResultOk) return false;
    m_replied = true;
    // The carrier terminates the text; an empty buffer is an empty reply.
    if (reply.empty() || reply.back() != '\0') reply.push_back('\0');
    const char* text = reply.data();
    if (LogLevel() >= kWireLogLevel) {
        Log(kWireLogLevel, "Query(%s): READ %s", m_name, MaskSecrets(text).c_str());
    }
    cJSON_Delete(m_root);
    m_root = cJSON_Parse(text);
    if (!m_root) {
        Log(2, "Query(%s): reply is not JSON", m_name);
        return false;
    }
    m_status = GetInt(m_root, "status");
    if (!CheckJsonStatus(m_root, m_name)) {
        cJSON_Delete(m_root);
        m_root = nullptr;
        ++s_errors;
        return false;
    }
    return true;
}

bool Query::Restart() {
    Log(5, "Query(%s): Restart", m_name);
    if (!m_protocol) return false;
    if (m_restarted || m_resent) {
        ReleaseProtocol();
        return false;
    }
    m_restarted = true;
    return WaitForWrite();
}

void Query::AddEnvelope(cJSON* request, const char* name) {
    AddQueries(request, name);
    AddCredentials(request);
}

void Query::AddQueries(cJSON* request, const char* name) {
    if (!request) return;
    cJSON* queries = cJSON_AddArrayToObject(request, "queries");
    if (queries) cJSON_AddItemToArray(queries, cJSON_CreateString(name ? name : ""));
}

void Query::AddCredentials(cJSON* request) {
    if (!request) return;
    const Configuration& config = Configuration::Instance();
    cJSON_AddStringToObject(request, "oemid", config.GetOemString().c_str());
    cJSON_AddStringToObject(request, "deviceid", config.GetDeviceString().c_str());
    cJSON_AddStringToObject(request, "uid", config.GetUID().c_str());
}

void Query::AddRequestIdText(cJSON* request, uint32_t id) {
    if (!request || id == 0) return;
    char text[16];
    snprintf(text, sizeof(text), "%" PRIu32, id);
    cJSON_AddStringToObject(request, "requestid", text);
}

void Query::AddRequestIdNumber(cJSON* request, uint32_t id) {
    if (!request || id == 0) return;
    AddInteger(request, "requestid", id);
}

void Query::AddInteger(cJSON* object, const char* name, int64_t value) {
    if (!object) return;
    char text[24];
    *std::to_chars(text, text + sizeof(text) - 1, value).ptr = '\0';
    cJSON_AddRawToObject(object, name, text);
}

int32_t Query::GetInt(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble)) return 0;
    double value = item->valuedouble;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t Query::GetInt64(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble)) return 0;
    double value = item->valuedouble;
    // 2^63 is the first double beyond the range; converting it or more is undefined.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

uint32_t Query::GetUint32(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble)) return 0;
    double value = item->valuedouble;
    if (value < 0.0 || value > static_cast<double>(UINT32_MAX)) return 0;
    return static_cast<uint32_t>(value);
}

double Query::GetDouble(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    return cJSON_IsNumber(item) ? item->valuedouble : 0.0;
}

const char* Query::GetString(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    return HoldsText(item) ? item->valuestring : nullptr;
}

const char* Query::GetString(const cJSON* object, const char* name, std::string& value) {
    const char* text = GetString(object, name);
    if (text) value = text;
    return text;
}

bool Query::GetBool(const cJSON* object, const char* name) {
    return cJSON_IsTrue(Member(object, name)) != 0;
}

cJSON* Query::GetArray(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    return cJSON_IsArray(item) ? const_cast<cJSON*>(item) : nullptr;
}

cJSON* Query::GetObject(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    return cJSON_IsObject(item) ? const_cast<cJSON*>(item) : nullptr;
}

int Query::ArraySize(const cJSON* item) {
    return cJSON_IsArray(item) ? cJSON_GetArraySize(item) : 0;
}

bool Query::IsNull(const cJSON* item) {
    return item == nullptr || cJSON_IsNull(item);
}

}  // namespace Orvex
