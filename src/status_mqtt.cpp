#include "status_mqtt.h"
#include "journal_line.h"
#include "status_check_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <tuple>

#include <mosquitto.h>
#include <netdb.h>

namespace {

constexpr int MQTT_PORT = 1883;
constexpr int MQTT_TLS_PORT = 8883;
// Each run connects afresh and is done within MQTT_ANSWER_SECONDS of its
// name lookup.
constexpr int KEEPALIVE_SECONDS = 30;
constexpr int QOS_ACKNOWLEDGED = 1;
// The longest password the login takes, and its NUL.
constexpr size_t PASSWORD_SIZE = 256;

struct Broker {
    std::array<char, 256> host;
    std::array<char, 16> port_text; // as given; empty: the default
    int port;
    std::array<char, 128> user;
    std::array<char, 256> ca_file;
    std::array<char, PASSWORD_SIZE> password; // empty: none
};

struct Setting {
    const char *key;
    std::span<char> value;
};

// One "key value" line, blanks around both left out, into its setting; false
// with the line said when it is none. A line is told by its number alone: it
// may be a password typed into the wrong file.
bool Take_Line(const char *path, int number, const char *text, std::span<const Setting> settings) {
    const size_t key_length = std::strcspn(text, " \t\r\n");
    const char *value = text + key_length + std::strspn(text + key_length, " \t");
    size_t length = std::strcspn(value, "\r\n");
    while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) {
        --length;
    }
    const auto setting = std::find_if(settings.begin(), settings.end(), [&](const Setting &s) {
        return std::strlen(s.key) == key_length && std::strncmp(s.key, text, key_length) == 0;
    });
    if (setting == settings.end()) {
        Say_Line(LOG_ERR, "coolboard-status: %s line %d is no setting: host, port, user or ca_file",
                 path, number);
        return false;
    }
    if (length == 0) {
        Say_Line(LOG_ERR, "coolboard-status: %s line %d: %s needs a value", path, number,
                 setting->key);
        return false;
    }
    // Cut, it would name another host or file.
    if (length >= setting->value.size()) {
        Say_Line(LOG_ERR, "coolboard-status: %s line %d: %s is longer than %zu bytes", path, number,
                 setting->key, setting->value.size() - 1);
        return false;
    }
    // "user NAME PASSWORD" would show the password in the login's line.
    if (std::strcmp(setting->key, "user") == 0 && std::strcspn(value, " \t") < length) {
        Say_Line(LOG_ERR, "coolboard-status: %s line %d: user takes one word", path, number);
        return false;
    }
    std::memcpy(setting->value.data(), value, length);
    setting->value[length] = '\0';
    return true;
}

// "key value" lines; '#' begins a comment line. A file that is not there
// leaves every default.
bool Read_Config(const char *path, Broker &broker) {
    FILE *file = std::fopen(path, "re");
    if (file == nullptr) {
        if (errno == ENOENT) {
            return true;
        }
        Say_Line(LOG_ERR, "coolboard-status: Unable to read %s: %s", path, std::strerror(errno));
        return false;
    }
    const std::array<Setting, 4> settings{{{"host", broker.host},
                                           {"port", broker.port_text},
                                           {"user", broker.user},
                                           {"ca_file", broker.ca_file}}};
    std::array<char, 512> line{};
    bool taken = true;
    for (int number = 1; taken && std::fgets(line.data(), line.size(), file) != nullptr; ++number) {
        // The rest of a longer line would be read as a line of its own.
        if (std::strchr(line.data(), '\n') == nullptr &&
            std::ungetc(std::fgetc(file), file) != EOF) {
            Say_Line(LOG_ERR, "coolboard-status: %s line %d is too long", path, number);
            taken = false;
            break;
        }
        const char *text = line.data() + std::strspn(line.data(), " \t");
        if (*text != '#' && std::strcspn(text, " \t\r\n") > 0) {
            taken = Take_Line(path, number, text, settings);
        }
    }
    std::fclose(file);
    return taken;
}

// HOST, HOST:PORT or :PORT.
void Take_Broker_Argument(const char *argument, Broker &broker) {
    const char *colon = std::strrchr(argument, ':');
    const size_t host_length =
        colon != nullptr ? static_cast<size_t>(colon - argument) : std::strlen(argument);
    if (host_length > 0) {
        std::snprintf(broker.host.data(), broker.host.size(), "%.*s", static_cast<int>(host_length),
                      argument);
    }
    if (colon != nullptr) {
        std::snprintf(broker.port_text.data(), broker.port_text.size(), "%s", colon + 1);
    }
}

// The unit's credential, else the credential store's file itself (a run by
// hand as root); without either, the login has no password. The whole file
// is the password but for one newline at its end; one the broker's field
// cannot hold is refused, not cut.
bool Read_Password(Broker &broker) {
    const char *credentials = std::getenv("CREDENTIALS_DIRECTORY");
    std::array<char, 256> path{};
    if (credentials != nullptr) {
        std::snprintf(path.data(), path.size(), "%s/%s", credentials, MQTT_PASSWORD_CREDENTIAL);
    } else {
        std::snprintf(path.data(), path.size(), "%s", MQTT_PASSWORD_PATH);
    }
    // Room for the longest password and "\r\n"; a file that fills it is longer.
    std::array<char, PASSWORD_SIZE + 2> bytes{};
    size_t length = Read_Small_File(path.data(), bytes).value_or(0);
    if (length > 0 && bytes[length - 1] == '\n') {
        --length;
        if (length > 0 && bytes[length - 1] == '\r') {
            --length;
        }
    }
    const bool fits = length < broker.password.size();
    if (fits) {
        std::memcpy(broker.password.data(), bytes.data(), length);
        broker.password[length] = '\0';
    } else {
        Say_Line(LOG_ERR, "coolboard-status: the MQTT password in %s is longer than %zu bytes",
                 path.data(), broker.password.size() - 1);
    }
    explicit_bzero(bytes.data(), bytes.size());
    return fits;
}

bool Read_Broker(const Mqtt_Run &run, Broker &broker) {
    broker = {};
    std::snprintf(broker.host.data(), broker.host.size(), "localhost");
    if (!Read_Config(run.config, broker)) {
        return false;
    }
    if (run.broker != nullptr) {
        Take_Broker_Argument(run.broker, broker);
    }
    const char *text = broker.port_text.data();
    char *end = nullptr;
    const long port = *text == '\0' ? (broker.ca_file[0] != '\0' ? MQTT_TLS_PORT : MQTT_PORT)
                                    : std::strtol(text, &end, 10);
    if ((end != nullptr && (end == text || *end != '\0')) || port < 1 || port > 65535) {
        Say_Line(LOG_ERR, "coolboard-status: '%s' is no TCP port", text);
        return false;
    }
    broker.port = static_cast<int>(port);
    return Read_Password(broker);
}

struct Message {
    Mqtt_Text topic;
    Mqtt_Text payload;
};

// Every discovery config, the state and "online"; or "offline" alone; or
// every topic emptied.
struct Messages {
    std::array<Message, MQTT_ENTITY_COUNT + 2> messages;
    size_t count;
};

void Add(Messages &list, const Mqtt_Text &topic, const Mqtt_Text &payload) {
    list.messages[list.count++] = {topic, payload};
}

Mqtt_Text Text_Of(const char *text) {
    Mqtt_Text payload{};
    payload.length = std::strlen(text);
    std::memcpy(payload.text.data(), text, payload.length);
    return payload;
}

Messages Messages_For(Mqtt_Action action, const Mqtt_Device &device, const Board_Look &look) {
    Messages list{};
    const Mqtt_Text empty{};
    if (action == Mqtt_Action::Offline) {
        Add(list, Mqtt_Availability_Topic(device), Text_Of("offline"));
        return list;
    }
    const bool clear = action == Mqtt_Action::Clear;
    // Home Assistant takes the availability before the state it makes valid.
    Add(list, Mqtt_Availability_Topic(device), clear ? empty : Text_Of("online"));
    for (const Mqtt_Entity &entity : MQTT_ENTITIES) {
        Add(list, Mqtt_Config_Topic(device, entity), clear ? empty : Mqtt_Config(device, entity));
    }
    Add(list, Mqtt_State_Topic(device), clear ? empty : Mqtt_State(look));
    return list;
}

struct Session {
    const Broker *broker;
    size_t messages;
    int connack = -1; // the broker's answer to the login
    size_t acknowledged = 0;
};

void On_Connect(mosquitto *, void *session, int result) {
    static_cast<Session *>(session)->connack = result;
}

void On_Publish(mosquitto *, void *session, int) {
    ++static_cast<Session *>(session)->acknowledged;
}

double Seconds_Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The line of a connection that failed or was lost. OpenSSL's reason goes
// to the library's log, which nobody reads: for TLS, what the owner can
// check instead.
bool Failed(const Broker &broker, int result, const char *what) {
    if (result == MOSQ_ERR_TLS) {
        Say_Line(LOG_ERR,
                 "coolboard-status: TLS with the MQTT broker at %s:%d failed: its certificate is "
                 "not signed by %s, or not for %s",
                 broker.host.data(), broker.port, broker.ca_file.data(), broker.host.data());
    } else {
        // A peer of another protocol (an HTTP server, say) ends the
        // library's read with MOSQ_ERR_ERRNO and no errno.
        const int error = errno;
        const char *reason = result != MOSQ_ERR_ERRNO ? mosquitto_strerror(result)
                             : error != 0             ? std::strerror(error)
                                                      : "the peer does not speak MQTT";
        Say_Line(LOG_ERR, "coolboard-status: %s the MQTT broker at %s:%d: %s", what,
                 broker.host.data(), broker.port, reason);
    }
    return false;
}

// Runs the connection until done holds; false with the line said when it
// failed or the broker had not answered by the deadline.
bool Wait_For(mosquitto *client, const Session &session, double deadline,
              bool (*done)(const Session &)) {
    const Broker &broker = *session.broker;
    while (!done(session)) {
        const double left = deadline - Seconds_Now();
        if (left <= 0) {
            Say_Line(LOG_ERR,
                     "coolboard-status: the MQTT broker at %s:%d did not answer within %d s",
                     broker.host.data(), broker.port, MQTT_ANSWER_SECONDS);
            return false;
        }
        const int result = mosquitto_loop(client, static_cast<int>(left * 1000) + 1, 1);
        if (session.connack > 0) {
            Say_Line(LOG_ERR,
                     "coolboard-status: the MQTT broker at %s:%d refused the login%s%s: %s",
                     broker.host.data(), broker.port, broker.user[0] != '\0' ? " as " : "",
                     broker.user.data(), mosquitto_connack_string(session.connack));
            return false;
        }
        if (result != MOSQ_ERR_SUCCESS) {
            // A connection to another host fails here, not in the connect call.
            return Failed(broker, result, session.connack < 0 ? "Unable to connect to" : "lost");
        }
    }
    return true;
}

// The broker's name looked up within the run's deadline: glibc's resolver
// alone may take its timeout times its attempts times the name servers,
// beyond the unit's time. The connection looks the name up again (by then
// answered at once, as a rule), so that TLS checks the certificate for it.
bool Look_Up(const Broker &broker, double deadline) {
    // Static: a lookup that cannot be cancelled goes on after the return.
    static std::array<char, std::tuple_size_v<decltype(Broker::host)>> host{};
    static addrinfo hints{};
    static gaicb request{};
    host = broker.host;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    request = {};
    request.ar_name = host.data();
    request.ar_request = &hints;
    std::array<gaicb *, 1> list{&request};
    int result = getaddrinfo_a(GAI_NOWAIT, list.data(), 1, nullptr);
    while (result == 0 && gai_error(&request) == EAI_INPROGRESS) {
        const double left = deadline - Seconds_Now();
        if (left <= 0) {
            gai_cancel(&request);
            Say_Line(LOG_ERR,
                     "coolboard-status: the lookup of the MQTT broker's host %s did not end "
                     "within %d s",
                     broker.host.data(), MQTT_ANSWER_SECONDS);
            return false;
        }
        const auto whole = static_cast<time_t>(left);
        const timespec wait{whole, static_cast<long>((left - static_cast<double>(whole)) * 1e9)};
        gai_suspend(list.data(), 1, &wait);
    }
    result = result != 0 ? result : gai_error(&request);
    if (request.ar_result != nullptr) {
        freeaddrinfo(request.ar_result);
    }
    if (result != 0) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to find the MQTT broker's host %s",
                 broker.host.data());
        return false;
    }
    return true;
}

bool Connect(mosquitto *client, Broker &broker, const Mqtt_Device &device) {
    const Mqtt_Text availability = Mqtt_Availability_Topic(device);
    mosquitto_will_set(client, availability.text.data(), 7, "offline", QOS_ACKNOWLEDGED, true);
    if (broker.user[0] != '\0') {
        mosquitto_username_pw_set(client, broker.user.data(),
                                  broker.password[0] != '\0' ? broker.password.data() : nullptr);
    }
    // The library keeps its own copy.
    explicit_bzero(broker.password.data(), broker.password.size());
    if (broker.ca_file[0] != '\0') {
        const int result =
            mosquitto_tls_set(client, broker.ca_file.data(), nullptr, nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            Say_Line(LOG_ERR, "coolboard-status: Unable to use the CA file %s: %s",
                     broker.ca_file.data(), mosquitto_strerror(result));
            return false;
        }
    }
    const int result =
        mosquitto_connect_async(client, broker.host.data(), broker.port, KEEPALIVE_SECONDS);
    if (result == MOSQ_ERR_EAI) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to find the MQTT broker's host %s",
                 broker.host.data());
        return false;
    }
    return result == MOSQ_ERR_SUCCESS || Failed(broker, result, "Unable to connect to");
}

bool Send(Broker &broker, const Mqtt_Device &device, const Messages &list) {
    mosquitto *client = mosquitto_new(nullptr, true, nullptr);
    if (client == nullptr) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to make an MQTT client: %s",
                 std::strerror(errno));
        return false;
    }
    Session session{&broker, list.count};
    mosquitto_user_data_set(client, &session);
    mosquitto_connect_callback_set(client, On_Connect);
    mosquitto_publish_callback_set(client, On_Publish);
    // The connection looks the name up again: the broker's time starts
    // after the first lookup, so that a slow resolver's two lookups do not
    // share one deadline.
    bool sent = Look_Up(broker, Seconds_Now() + MQTT_ANSWER_SECONDS);
    const double deadline = Seconds_Now() + MQTT_ANSWER_SECONDS;
    sent = sent && Connect(client, broker, device) &&
           Wait_For(client, session, deadline,
                    [](const Session &s) { return s.connack == MOSQ_ERR_SUCCESS; });
    for (size_t i = 0; sent && i < list.count; ++i) {
        const Message &message = list.messages[i];
        const int result = mosquitto_publish(client, nullptr, message.topic.text.data(),
                                             static_cast<int>(message.payload.length),
                                             message.payload.text.data(), QOS_ACKNOWLEDGED, true);
        if (result != MOSQ_ERR_SUCCESS) {
            sent = Failed(broker, result, "Unable to publish to");
        }
    }
    sent = sent && Wait_For(client, session, deadline,
                            [](const Session &s) { return s.acknowledged == s.messages; });
    if (sent) {
        mosquitto_disconnect(client);
    }
    mosquitto_destroy(client);
    return sent;
}

} // namespace

int Run_Mqtt(const Status_Paths &paths, const Mqtt_Run &run) {
    Broker broker{};
    if (!Read_Broker(run, broker)) {
        return STATUS_NOT_LOOKED;
    }
    Mqtt_Device device{};
    if (!Read_Mqtt_Device(run.device, device)) {
        Say_Line(LOG_ERR, "coolboard-status: no serial number in %s and no machine id in %s",
                 run.device.serial_number, run.device.machine_id);
        return STATUS_NOT_LOOKED;
    }
    Board_Look board{};
    int looked = STATUS_MATCHES;
    if (run.action == Mqtt_Action::Publish) {
        // A look not taken publishes nothing: the sensors expire.
        looked = Look_At_Board(paths, Status_Output::Person, board);
        if (looked == STATUS_NOT_LOOKED) {
            return looked;
        }
    }
    const Messages list = Messages_For(run.action, device, board);
    for (size_t i = 0; i < list.count; ++i) {
        if (list.messages[i].topic.overflow || list.messages[i].payload.overflow) {
            Say_Line(LOG_ERR, "coolboard-status: %s does not fit its message",
                     list.messages[i].topic.text.data());
            return STATUS_NOT_LOOKED;
        }
    }
    mosquitto_lib_init();
    const bool sent = Send(broker, device, list);
    mosquitto_lib_cleanup();
    return sent ? looked : STATUS_NOT_LOOKED;
}
