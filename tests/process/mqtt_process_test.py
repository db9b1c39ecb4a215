#!/usr/bin/env python3
"""Process-level tests of Home Assistant over MQTT: the agent publishes to a
real mosquitto broker on loopback (a password file, a TLS listener), and a
real subscriber (mosquitto_sub) writes down what arrives.

Usage: mqtt_process_test.py linux AGENT MONITOR
       mqtt_process_test.py windows AGENT.exe MONITOR.exe   (under wine)
KV_MQTT_TRANSCRIPT=FILE keeps the first test's transcript there.
Prints "N passed, N failed" at the end; exits non-zero when any failed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_support as kv  # noqa: E402 - the command line and shared helpers

TESTS = []
USER, PASSWORD = "agent", "s3cret word"
WAIT = 30  # seconds any one message may take, on a slow machine under wine

# Home Assistant's sensor device classes that the agent uses, and the units
# each accepts (its documentation's list of device classes); binary sensor
# classes take no unit.
HA_UNITS = {
    "temperature": {"°C", "°F", "K"},
    "voltage": {"V", "mV", "µV", "kV", "MV"},
    "current": {"A", "mA"},
    "power": {"W", "kW", "mW", "MW", "GW", "TW", "BTU/h"},
    "energy": {"J", "kJ", "MJ", "GJ", "mWh", "Wh", "kWh", "MWh", "GWh", "TWh"},
    "humidity": {"%"},
    "frequency": {"Hz", "kHz", "MHz", "GHz"},
}
HA_BINARY_CLASSES = {"problem", "tamper"}


def test(function):
    TESTS.append(function)
    return function


class Broker:
    """mosquitto on loopback: a plain listener and a TLS one (the test
    certificates), users from a password file, nothing kept across starts."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kvmqtt-")
        self.port, self.tls_port = kv.free_port(), kv.free_port()
        passwords = os.path.join(self.dir, "passwords")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, USER, PASSWORD], check=True,
                       capture_output=True)
        os.chmod(passwords, 0o600)
        data = kv.DATA
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            # As root, mosquitto would become its own user, who cannot read
            # this folder; as anyone else it stays who it is.
            f.write("user root\n" if os.geteuid() == 0 else "")
            f.write(f"allow_anonymous false\npassword_file {passwords}\npersistence false\n"
                    f"listener {self.port} 127.0.0.1\n"
                    f"listener {self.tls_port} 127.0.0.1\ncafile {data}/ca.pem\n"
                    f"certfile {data}/server.pem\nkeyfile {data}/server.key\n")
        self.log = os.path.join(self.dir, "broker.log")
        self.process = None
        self.start()

    def start(self):
        with open(self.log, "a") as log:
            self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-v", "-c", self.conf],
                                            stdout=log, stderr=subprocess.STDOUT)
        kv.check(kv.wait_port(self.port), "the broker never listened")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)

    def close(self):
        self.stop()
        if not os.environ.get("KV_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()


class Subscriber:
    """mosquitto_sub on every topic: one line per message, "RETAINED TOPIC PAYLOAD"."""

    def __init__(self, broker):
        self.file = os.path.join(broker.dir, f"heard-{time.monotonic_ns()}.txt")
        with open(self.file, "w") as out:
            self.process = subprocess.Popen(
                ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", USER,
                 "-P", PASSWORD, "-t", "#", "-F", "%r %t %p"], stdout=out, stderr=subprocess.STDOUT)
        time.sleep(0.5)  # subscribed before the agent starts

    def messages(self):
        """(retained, topic, payload) of each message so far."""
        with open(self.file, encoding="utf-8", errors="replace") as f:
            parts = [(line.rstrip("\n").split(" ", 2) + ["", ""])[:3] for line in f]
        return [(r == "1", t, p) for r, t, p in parts if t]

    def wait_for(self, predicate, what, seconds=WAIT):
        for _ in range(int(seconds * 10)):
            found = [m for m in self.messages() if predicate(*m)]
            if found:
                return found
            time.sleep(0.1)
        raise AssertionError(f"never heard {what}; heard:\n" + "\n".join(
            f"{t} {p[:80]}" for _, t, p in self.messages()[-30:]))

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def mqtt_section(broker, tls=False, password=PASSWORD, interval=5):
    host, port = ("localhost", broker.tls_port) if tls else ("127.0.0.1", broker.port)
    text = f"[MQTT]\r\nHost={host}\r\nPort={port}\r\nUser={USER}\r\nPassword={password}\r\n"
    text += f"TopicPrefix=kv/test\r\nInterval={interval}\r\n"
    return text + ("CAFile=ca.pem\r\n" if tls else "")


def agent_publishing(broker, **section):
    folder = kv.Folder()
    kv.copy_test_certificates(folder)
    port = kv.free_port()
    folder.run("-setport", str(port))
    folder.run("-tested")
    folder.write("KelvaneHTTPAgent.ini",
                 folder.read("KelvaneHTTPAgent.ini") + mqtt_section(broker, **section))
    agent = folder.start("-d")
    kv.check(kv.wait_port(port), "agent never listened")
    return folder, port, agent


def configs_of(subscriber):
    return {t: json.loads(p) for _, t, p in subscriber.messages()
            if t.startswith("homeassistant/") and t.endswith("/config") and p}


def check_config(topic, config):
    """The keys Home Assistant's MQTT discovery requires, and only device
    class and unit pairs it accepts."""
    for key in ("name", "unique_id", "state_topic", "device"):
        kv.check(key in config, f"{topic} has no {key}")
    kv.check(config["device"]["identifiers"] and config["device"]["name"], f"{topic}: device")
    component = topic.split("/")[1]
    device_class, unit = config.get("device_class"), config.get("unit_of_measurement")
    if component == "binary_sensor":
        kv.check(device_class in HA_BINARY_CLASSES and unit is None, f"{topic}: {config}")
    else:
        kv.check(component == "sensor" and config.get("state_class") in
                 ("measurement", "total_increasing"), f"{topic}: state_class")
        if device_class is not None:
            kv.check(unit in HA_UNITS[device_class], f"{topic}: {device_class} in {unit}")


def kill_hard(agent):
    agent.send_signal(signal.SIGKILL)
    agent.wait(timeout=20)


@test
def home_assistant_sees_every_reading_and_a_state_change_at_once():
    broker = Broker()
    subscriber = Subscriber(broker)
    # An interval of an hour: a state heard after the first is a change's.
    folder, port, agent = agent_publishing(broker, interval=3600)
    try:
        subscriber.wait_for(lambda r, t, p: t == "kv/test/fan_1" and "value" in p, "a fan's state")
        configs = configs_of(subscriber)
        late = Subscriber(broker)  # hears what the broker kept
        late.wait_for(lambda r, t, p: r and t == "kv/test/availability" and p == "online",
                      "online, retained")
        kv.check(configs_of(late).keys() == configs.keys(), "the configurations are retained")
        late.close()
        sensors = [t for t in configs if "/sensor/" in t]
        kv.check(len(sensors) >= 3, f"configurations: {list(configs)}")
        for topic, config in configs.items():
            check_config(topic, config)
        kv.check(len({c["unique_id"] for c in configs.values()}) == len(configs), "unique ids")
        # A state change arrives at once, not at the next interval.
        folder.write("KelvaneHTTPAgent.ini",
                     folder.read("KelvaneHTTPAgent.ini") + "[Limits]\r\nFan1=critical 29999\r\n")
        changed = time.monotonic()
        subscriber.wait_for(lambda r, t, p: t == "kv/test/fan_1" and '"critical"' in p,
                            "the fan critical")
        subscriber.wait_for(lambda r, t, p: t == "kv/test/problem" and p == "ON", "a problem")
        print(f"  state change heard after {time.monotonic() - changed:.1f} s")
        # Home Assistant starting again: the configurations come again.
        heard = len(configs_of_all(subscriber))
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", USER,
                        "-P", PASSWORD, "-t", "homeassistant/status", "-m", "online"], check=True)
        for _ in range(WAIT * 10):
            if len(configs_of_all(subscriber)) >= heard + len(configs):
                break
            time.sleep(0.1)
        kv.check(len(configs_of_all(subscriber)) >= heard + len(configs), "configurations again")
        kv.check(kv.http(port, "/?format=json")[0].endswith("200 OK"), "HTTP answers")
        kill_hard(agent)
        subscriber.wait_for(lambda r, t, p: t == "kv/test/availability" and p == "offline",
                            "offline after kill -9")
        if os.environ.get("KV_MQTT_TRANSCRIPT"):
            shutil.copy(subscriber.file, os.environ["KV_MQTT_TRANSCRIPT"])
    finally:
        subscriber.close()
        folder.close()
        broker.close()


def configs_of_all(subscriber):
    return [t for _, t, p in subscriber.messages() if t.endswith("/config") and p]


@test
def the_agent_is_back_after_the_broker_restarts():
    broker = Broker()
    folder, _, agent = agent_publishing(broker)
    subscriber = Subscriber(broker)
    try:
        subscriber.wait_for(lambda r, t, p: t == "kv/test/availability" and p == "online", "online")
        subscriber.close()
        broker.stop()
        time.sleep(3)  # the agent tries and fails in the meantime
        broker.start()
        started = time.monotonic()
        subscriber = Subscriber(broker)
        subscriber.wait_for(lambda r, t, p: t == "kv/test/availability" and p == "online",
                            "online again", seconds=60)
        subscriber.wait_for(lambda r, t, p: t.startswith("homeassistant/") and p, "configs again")
        print(f"  back {time.monotonic() - started:.1f} s after the broker started again")
        if os.environ.get("KV_MQTT_TRANSCRIPT"):
            shutil.copy(subscriber.file, os.environ["KV_MQTT_TRANSCRIPT"] + ".restart")
        kv.check(agent.poll() is None, "the agent ended")
    finally:
        subscriber.close()
        folder.close()
        broker.close()


@test
def a_wrong_password_is_said_once_and_http_still_answers():
    broker = Broker()
    folder, port, agent = agent_publishing(broker, password="wrong")
    try:
        for _ in range(WAIT * 10):  # refused at least three times (pauses of 1, 2, 4 s)
            if broker.text().count("not authorised") >= 3:
                break
            time.sleep(0.1)
        kv.check(broker.text().count("not authorised") >= 3, "the agent does not retry")
        kv.check(kv.http(port, "/?format=json")[0].endswith("200 OK"), "HTTP answers")
        kv.check(agent.poll() is None, "the agent ended")
        if not kv.WINDOWS:
            _, out = kv.stop(agent)
            said = out.count("refused the connection")
            kv.check(said == 1, f"said {said} times:\n{out[-2000:]}")
    finally:
        folder.close()
        broker.close()


@test
def tls_to_the_broker_checks_its_certificate():
    broker = Broker()
    subscriber = Subscriber(broker)
    folder, _, agent = agent_publishing(broker, tls=True)
    try:
        subscriber.wait_for(lambda r, t, p: t == "kv/test/availability" and p == "online",
                            "online over TLS")
        subscriber.wait_for(lambda r, t, p: t.startswith("homeassistant/sensor/"), "configurations")
    finally:
        subscriber.close()
        folder.close()
        broker.close()


if __name__ == "__main__":
    if shutil.which("mosquitto_sub") is None or not os.path.exists("/usr/sbin/mosquitto"):
        print("mosquitto is not installed (scripts/install-deps.sh)")
        sys.exit(1)
    sys.exit(kv.main(TESTS))
