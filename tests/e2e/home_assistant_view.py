#!/usr/bin/env python3
"""What Home Assistant's MQTT integration makes of the board's messages.

Reads mosquitto_sub -F '%r %t %p' lines on standard input (the retained flag,
the topic, the payload) and checks each discovery config as the integration's
schema for its component takes it; renders each value_template against the
state message as value_json, as the integration does, and prints one line per
entity, "component.object_id state", then "availability PAYLOAD". Anything the
integration would refuse or log is a "problem:" line.
"""
import json
import re
import sys

import jinja2

COMMON = {"name", "unique_id", "state_topic", "value_template", "expire_after",
          "availability_topic", "device", "device_class", "icon", "entity_category"}
KEYS = {
    "sensor": COMMON | {"unit_of_measurement", "state_class"},
    "binary_sensor": COMMON | {"payload_on", "payload_off"},
}
# The device classes used here and the units Home Assistant takes for each.
SENSOR_UNITS = {"temperature": {"°C", "°F", "K"}, "frequency": {"Hz", "kHz", "MHz", "GHz"}}
BINARY_CLASSES = {"problem", "power", "running", "safety", "connectivity"}
STATE_CLASSES = {"measurement", "total", "total_increasing"}
ENTITY_CATEGORIES = {"sensor": {"diagnostic"}, "binary_sensor": {"diagnostic"}}
CONFIG_TOPIC = re.compile(r"^homeassistant/(sensor|binary_sensor)/([A-Za-z0-9_-]+)/"
                          r"([A-Za-z0-9_-]+)/config$")

problems = []


def problem(text):
    problems.append(text)


def check_config(component, config):
    for key in sorted(set(config) - KEYS[component]):
        problem(f"{component} {config.get('unique_id')}: {key} is not a {component} option")
    for key in ("state_topic", "unique_id", "name", "value_template", "availability_topic"):
        if not isinstance(config.get(key), str) or not config[key]:
            problem(f"{component} {config.get('unique_id')}: no {key}")
    if not isinstance(config.get("expire_after"), int) or config["expire_after"] <= 0:
        problem(f"{component} {config.get('unique_id')}: expire_after not a positive integer")
    device = config.get("device", {})
    identifiers = device.get("identifiers")
    if not isinstance(identifiers, list) or not identifiers or \
            not all(isinstance(i, str) and i for i in identifiers):
        problem(f"{config.get('unique_id')}: device without identifiers")
    for key in ("name", "model", "sw_version"):
        if not isinstance(device.get(key), str) or not device[key]:
            problem(f"{config.get('unique_id')}: device without {key}")
    category = config.get("entity_category")
    if category is not None and category not in ENTITY_CATEGORIES[component]:
        problem(f"{config['unique_id']}: entity_category {category}")
    device_class = config.get("device_class")
    if component == "sensor":
        unit = config.get("unit_of_measurement")
        if device_class is not None and unit not in SENSOR_UNITS.get(device_class, set()):
            problem(f"{config['unique_id']}: {unit} is no unit of {device_class}")
        state_class = config.get("state_class")
        if state_class is not None and state_class not in STATE_CLASSES:
            problem(f"{config['unique_id']}: state_class {state_class}")
    else:
        if device_class not in BINARY_CLASSES:
            problem(f"{config['unique_id']}: device_class {device_class}")
        if config.get("payload_on") == config.get("payload_off"):
            problem(f"{config['unique_id']}: payload_on is payload_off")


def shown(component, config, payload):
    """The entity's state as the integration sets it from the state message."""
    value_json = json.loads(payload)
    rendered = jinja2.Environment().from_string(config["value_template"]).render(
        value=payload, value_json=value_json).strip()
    if rendered == "None":
        return "unknown"
    if component == "binary_sensor":
        on, off = config.get("payload_on", "ON"), config.get("payload_off", "OFF")
        if rendered not in (on, off):
            problem(f"{config['unique_id']}: {rendered!r} is neither {on!r} nor {off!r}")
            return "unknown"
        return "on" if rendered == on else "off"
    if "device_class" in config or "state_class" in config or "unit_of_measurement" in config:
        try:
            float(rendered)
        except ValueError:
            problem(f"{config['unique_id']}: {rendered!r} is not a number")
    return rendered


def main():
    messages = {}
    for line in sys.stdin.read().splitlines():
        if not line:
            continue
        retained, topic, payload = (line.split(" ", 2) + [""])[:3]
        if retained != "1":
            problem(f"{topic}: not retained")
        messages[topic] = payload
    configs = [(CONFIG_TOPIC.match(topic), payload) for topic, payload in messages.items()
               if topic.startswith("homeassistant/")]
    unique_ids, devices, lines = set(), set(), []
    for match, payload in configs:
        if match is None:
            problem("a discovery topic Home Assistant does not read")
            continue
        component, _, object_id = match.groups()
        config = json.loads(payload)
        check_config(component, config)
        if config.get("unique_id") in unique_ids:
            problem(f"unique_id {config.get('unique_id')} twice")
        unique_ids.add(config.get("unique_id"))
        devices.add(json.dumps(config.get("device"), sort_keys=True))
        state = messages.get(config.get("state_topic"))
        if state is None:
            problem(f"{object_id}: no retained message on {config.get('state_topic')}")
            continue
        lines.append(f"{component}.{object_id} {shown(component, config, state)}")
        availability = messages.get(config.get("availability_topic"))
    if len(devices) > 1:
        problem("configs with different device blocks")
    for line in lines:
        print(line)
    if configs:
        print(f"availability {availability}")
    if len(devices) == 1:
        print(f"device {devices.pop()}")
    for text in problems:
        print(f"problem: {text}")


main()
