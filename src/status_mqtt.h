// coolboard-status --mqtt: the board's look for Home Assistant, through its
// MQTT discovery: a retained config message per entity, one retained state
// message that their templates read, and the availability topic.
#pragma once

#include "status.h"
#include "status_verdict.h"

#include <array>
#include <cstddef>

// The broker's settings, commented out as the package ships them.
inline constexpr char MQTT_CONFIG_PATH[] = "/etc/coolboard/mqtt.conf";
// The broker login's password: systemd's credential store, which the unit
// hands to its dynamic user as the credential MQTT_PASSWORD_CREDENTIAL.
inline constexpr char MQTT_PASSWORD_PATH[] = "/etc/credstore/coolboard-mqtt-password";
inline constexpr char MQTT_PASSWORD_CREDENTIAL[] = "mqtt-password";
// The Pi's serial number; a PC has none, and the machine id stands in.
inline constexpr char SERIAL_NUMBER_PATH[] = "/sys/firmware/devicetree/base/serial-number";
inline constexpr char DEVICE_MODEL_PATH[] = "/sys/firmware/devicetree/base/model";
inline constexpr char MACHINE_ID_PATH[] = "/etc/machine-id";

// A publish every 30 s (coolboard-status-mqtt.timer); Home Assistant shows
// the sensors unavailable when two in a row have not come.
inline constexpr int MQTT_EXPIRE_AFTER_SECONDS = 90;
// The longest a run waits for the broker's name to be looked up, and then
// for the broker: the connection (its own lookup too), TLS and the login, to
// every acknowledgement.
inline constexpr int MQTT_ANSWER_SECONDS = 10;

// What a run sends: the look, "offline" on the availability topic (the
// unit's stop), or empty retained messages on every topic, which Home
// Assistant takes as the entities' removal.
enum class Mqtt_Action { Publish, Offline, Clear };

// The one text a message or a topic is built in.
struct Mqtt_Text {
    std::array<char, 1024> text;
    size_t length;
    bool overflow;
};

// The Pi as Home Assistant's device: the identifier that names the topics
// (serial number, else machine id), host name and model.
struct Mqtt_Device {
    std::array<char, 64> id;
    std::array<char, 64> host_name;
    std::array<char, 128> model;
};

struct Mqtt_Device_Paths {
    const char *serial_number;
    const char *machine_id;
    const char *model;
};

// false when neither file gives an identifier.
bool Read_Mqtt_Device(const Mqtt_Device_Paths &paths, Mqtt_Device &device);

// One sensor or binary sensor of the board.
struct Mqtt_Entity {
    const char *component; // Home Assistant's: sensor, binary_sensor
    const char *object_id;
    const char *name;
    const char *fields; // what else the config holds: its template, classes and unit
};
inline constexpr size_t MQTT_ENTITY_COUNT = 8;
extern const std::array<Mqtt_Entity, MQTT_ENTITY_COUNT> MQTT_ENTITIES;

// homeassistant/<component>/coolboard_<id>/<object_id>/config
Mqtt_Text Mqtt_Config_Topic(const Mqtt_Device &device, const Mqtt_Entity &entity);
Mqtt_Text Mqtt_Config(const Mqtt_Device &device, const Mqtt_Entity &entity);
// coolboard/<id>/state and coolboard/<id>/availability
Mqtt_Text Mqtt_State_Topic(const Mqtt_Device &device);
Mqtt_Text Mqtt_Availability_Topic(const Mqtt_Device &device);
Mqtt_Text Mqtt_State(const Board_Look &look);

// HOST[:PORT] or nullptr, the action and the files; the exit status: the
// look's (STATUS_MATCHES, STATUS_FAULT) once published, else
// STATUS_NOT_LOOKED with one line on standard error.
struct Mqtt_Run {
    const char *broker;
    Mqtt_Action action;
    const char *config;
    Mqtt_Device_Paths device;
};
int Run_Mqtt(const Status_Paths &paths, const Mqtt_Run &run);
