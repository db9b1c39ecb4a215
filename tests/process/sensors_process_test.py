#!/usr/bin/env python3
"""Process-level tests of every sensor a machine has: our monitor over a
sysfs-like machine with more than a hundred inputs of every kind, sparse
indices and RAPL zones, with node_exporter reading the same tree as the
oracle; the specified answers of that machine; and a GPU that sleeps.

KV_SCREENSHOTS=DIR keeps the dashboard's screenshots of a machine of 200
readings there (dashboard-machine-390.png, dashboard-machine-1280.png).

Usage: sensors_process_test.py linux AGENT MONITOR
       sensors_process_test.py windows AGENT.exe MONITOR.exe   (under wine)
Prints "N passed, N failed" at the end; exits non-zero when any failed.
"""
import ctypes
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dashboard_process_test as dash  # noqa: E402 - its browser and history helpers
import machine_fixture  # noqa: E402
import process_support as kv  # noqa: E402 - the command line and shared helpers

TESTS = []
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
WRONG_FACTOR = {"node_hwmon_humidity": 1000}


def test(function):
    TESTS.append(function)
    return function


def machine_agent(base, config=""):
    """An agent whose monitor reads the machine built under `base`."""
    folders, gpu_device, inputs = machine_fixture.build(base)
    f = kv.Folder(monitor_config=(f"StartupHide=false\r\nHwmonRoot={base}/class/hwmon\r\n"
                                  f"PowercapRoot={base}/class/powercap\r\n{config}"),
                  source="hwmon")
    port = kv.free_port()
    kv.serving(f, port)
    return f, port, folders, gpu_device, inputs


def sensors_of(port, ready=lambda sensors: True):
    """The sensors answer's readings, once `ready` says they are complete."""
    for _ in range(100):
        doc = json.loads(kv.http(port, "/?format=sensors")[2])
        if doc["up"] and ready(doc["sensors"]):
            return doc["sensors"]
        time.sleep(0.1)
    kv.check(False, f"the readings never became ready: {doc}")


def node_exporter_metrics(base):
    web = kv.free_port()
    exporter = subprocess.Popen(
        [NODE_EXPORTER, "--collector.disable-defaults", "--collector.hwmon", "--collector.rapl",
         f"--path.sysfs={base}", f"--web.listen-address=127.0.0.1:{web}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        kv.check(kv.wait_port(web), "node_exporter never listened")
        with urllib.request.urlopen(f"http://127.0.0.1:{web}/metrics", timeout=30) as answer:
            return answer.read().decode()
    finally:
        exporter.terminate()
        exporter.wait(timeout=30)


def series(text):
    """[(name, {labels}, value)] of a Prometheus text answer."""
    found = []
    for line in text.splitlines():
        m = re.match(r'^([a-z_:]+)(?:\{(.*)\})? (\S+)$', line)
        if m:
            found.append((m.group(1), dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2) or "")),
                          float(m.group(3))))
    return found


# node_exporter's series of each of our kinds, and the factor that turns its
# value into ours: a fan's duty is the driver's 0-255 there, a humidity a
# ratio. Where node_exporter is wrong, WRONG_FACTOR says how: 1.5 gives
# humidity in tenths of the ratio (41.5 % as 0.0415: it divides the
# milli-percent by a million).
ORACLE = {
    "node_hwmon_temp_celsius": ("temperature", 1),
    "node_hwmon_in_volts": ("voltage", 1),
    "node_hwmon_fan_rpm": ("fan", 1),
    "node_hwmon_curr_amps": ("current", 1),
    "node_hwmon_power_watt": ("power", 1),
    "node_hwmon_power_average_watt": ("power", 1),
    "node_hwmon_energy_joule_total": ("energy", 1),
    "node_hwmon_humidity": ("humidity", 100),
    "node_hwmon_pwm": ("duty", 100 / 255),
    "node_hwmon_intrusion_alarm": ("intrusion", 1),
}


@test
def every_reading_agrees_with_node_exporter():
    if kv.WINDOWS:
        raise kv.Skip("Linux only: our monitor reads the kernel's sensors there")
    if not os.path.exists(NODE_EXPORTER):
        raise kv.Skip("prometheus-node-exporter missing (scripts/install-deps.sh installs it)")
    base = tempfile.mkdtemp(prefix="kvmachine-")
    f, port, _, _, inputs = machine_agent(base)
    try:
        # RAPL's power needs two refreshes: every input is there after them.
        ours = sensors_of(port, lambda s: len(s) == inputs)
        by_key = {(s["kind"], s.get("chip"), s.get("input")): s for s in ours}
        kv.check(len(by_key) == inputs, "two readings with one identity")
        oracle = series(node_exporter_metrics(base))
        counts, agreed, known_wrong = {}, 0, []
        for name, labels, value in oracle:
            if name.startswith("node_rapl_"):
                zone = os.path.basename(labels["path"])
                mine = by_key[("energy", zone, "energy")]
                kv.check(abs(mine["value"] - value) < 1e-6, (name, labels, mine, value))
                counts["energy"] = counts.get("energy", 0) + 1
                agreed += 1
                continue
            if name not in ORACLE:
                continue
            kind, factor = ORACLE[name]
            mine = by_key.get((kind, labels["chip"], labels["sensor"]))
            kv.check(mine is not None, f"{name}{labels} is not among ours")
            counts[kind] = counts.get(kind, 0) + 1
            def near(f):
                return abs(mine["value"] - value * f) <= 1e-9 * max(1, abs(value * f))
            if not near(factor) and name in WRONG_FACTOR and near(WRONG_FACTOR[name]):
                known_wrong.append(f"{name}{labels} {value}: ours {mine['value']} %")
                continue
            kv.check(near(factor), (name, labels, mine["value"], value))
            agreed += 1
        # node_exporter 1.5 gives no frequency: ours equals the driver's hertz.
        kv.check(by_key[("frequency", "0000:00:01_1_0000:01:00_0", "freq1")]["value"] == 2.4e9, ours)
        for kind in ["temperature", "voltage", "fan", "current", "power", "energy", "humidity",
                     "duty", "intrusion"]:
            mine = sum(1 for s in ours if s["kind"] == kind and not s.get("input") == "power")
            kv.check(counts.get(kind) == mine, (kind, counts.get(kind), mine))
        print(f"{agreed} values agree with node_exporter over {inputs} inputs: " +
              ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        print("node_exporter is wrong on: " + "; ".join(known_wrong))
        kv.check(agreed + len(known_wrong) >= 100 and counts["temperature"] > 64, counts)
        prom = kv.http(port, "/?format=prometheus")[2]
        kv.promtool_accepts(prom)
        kv.check('kelvane_humidity_ratio{sensor="1"} 0.415\n' in prom, prom)
    finally:
        f.close()
        shutil.rmtree(base, ignore_errors=True)


@test
def the_specified_answers_keep_the_first_32_of_each_kind():
    if kv.WINDOWS:
        raise kv.Skip("Linux only")
    base = tempfile.mkdtemp(prefix="kvmachine-")
    f, port, _, _, inputs = machine_agent(base)
    try:
        ours = sensors_of(port, lambda s: len(s) == inputs)
        simple = kv.http(port, "/?format=simple")[2]
        for kind, line in [("temperature", "TEMPERATURES"), ("fan", "FANS"), ("voltage", "VOLTAGES")]:
            mine = [s for s in ours if s["kind"] == kind]
            shown = re.search(line + r":([^\r\n]*)\r\n", simple).group(1).split("|")[:-1]
            kv.check(len(shown) == min(32, len(mine)), (kind, len(shown), len(mine)))
            if kind == "fan":
                kv.check(shown == [str(int(s["value"])) for s in mine[:32]], (shown, mine))
        page = kv.http(port, "/")[2]
        kv.check("<td>Temperature 32 (" in page and "<td>Temperature 33" not in page, page[-800:])
        doc = json.loads(kv.http(port, "/?format=json")[2])
        temps = [s for s in ours if s["kind"] == "temperature"][:32]
        kv.check(doc["temperatures"] == [round(s["value"]) for s in temps], (doc, temps))
        kv.check(len(doc["voltages"]) == 20 and len(doc["fans"]) == 8, doc)
    finally:
        f.close()
        shutil.rmtree(base, ignore_errors=True)


IN_ACCESS, IN_OPEN, IN_ISDIR, IN_NONBLOCK = 0x1, 0x20, 0x40000000, 0o4000
LIBC = ctypes.CDLL(None, use_errno=True)


def opened_files(fd):
    """The files opened or read in the watched folder since the last call."""
    names = []
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return names
    at = 0
    while at < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].split(b"\0")[0].decode()
        if not mask & IN_ISDIR and name:
            names.append(name)
        at += 16 + length
    return names


@test
def a_sleeping_gpu_stays_asleep_and_is_read_once_it_wakes():
    if kv.WINDOWS:
        raise kv.Skip("Linux only")
    base = tempfile.mkdtemp(prefix="kvmachine-")
    folders, gpu_device, inputs = machine_fixture.build(base)
    status = os.path.join(gpu_device, "power", "runtime_status")
    machine_fixture.write(status, "suspended")
    watch = LIBC.inotify_init1(IN_NONBLOCK)
    kv.check(watch >= 0, "inotify")
    kv.check(LIBC.inotify_add_watch(watch, folders["amdgpu"].encode(), IN_OPEN | IN_ACCESS) >= 0,
             "inotify watch")
    f = kv.Folder(monitor_config=(f"StartupHide=false\r\nHwmonRoot={base}/class/hwmon\r\n"
                                  f"PowercapRoot={base}/class/powercap\r\n"
                                  "ChipExclude=.*nvme.*\r\n"), source="hwmon")
    port = kv.free_port()
    try:
        kv.serving(f, port)
        gpu = "0000:00:01_1_0000:01:00_0"
        ours = sensors_of(port, lambda s: any(r.get("input") == "power" for r in s))
        time.sleep(2.5)  # a few refreshes more while it sleeps
        touched = opened_files(watch)
        print(f"files of the sleeping GPU opened: {sorted(set(touched))}")
        kv.check(set(touched) <= {"name"}, touched)
        asleep = [s for s in ours if s.get("chip") == gpu]
        kv.check(len(asleep) == 9 and all(s.get("asleep") is True and "value" not in s
                                         for s in asleep), asleep)
        kv.check(not any(s.get("chip_name") == "nvme" for s in ours), "an excluded chip was read")
        prom = kv.http(port, "/?format=prometheus")[2]
        kv.promtool_accepts(prom)
        power = [s for s in ours if s["kind"] == "power" and s.get("chip") == gpu][0]
        kv.check(f'kelvane_power_watts{{sensor="{power["index"]}"}}' not in prom and
                 f'kelvane_sensor_asleep{{kind="power",sensor="{power["index"]}"}} 1' in prom, prom)
        # The page's rows hold the readings awake: the GPU's are not among them.
        page = kv.http(port, "/")[2]
        kv.check("(amdgpu" not in page and "<td>Temperature 1 (sht3x temp1)</td>" in page,
                 page[-1500:])
        machine_fixture.write(status, "active")
        awake = sensors_of(port, lambda s: not any(r.get("asleep") for r in s))
        edge = [s for s in awake if s.get("chip") == gpu and s.get("label") == "edge"][0]
        kv.check(edge["value"] == 48, edge)
        print(f"woken: {edge}")
    finally:
        f.close()
        os.close(watch)
        shutil.rmtree(base, ignore_errors=True)


# Each row: its id, whether it is on screen, whether anything in it pokes out
# to the right, and its name.
ROWS = """
return Array.from(document.querySelectorAll('.card.row')).map(row => {
  const right = row.getBoundingClientRect().right;
  const over = Array.from(row.querySelectorAll('*'))
      .some(e => e.getBoundingClientRect().right > right + 0.5);
  return [row.dataset.id, row.checkVisibility(), over,
          row.querySelector('.name').textContent];
});
"""


@test
def two_hundred_readings_stay_readable_at_phone_and_desktop_widths():
    dash.need_browser()
    base = tempfile.mkdtemp(prefix="kvdash-")
    _, _, inputs = machine_fixture.build(base, cores=126)
    f = kv.Folder(monitor_config=(f"StartupHide=false\r\nHwmonRoot={base}/class/hwmon\r\n"
                                  f"PowercapRoot={base}/class/powercap\r\n"), source="hwmon")
    port = kv.free_port()
    driver = None
    try:
        kv.serving(f, port)
        dash.wait_for(lambda: len(dash.history(port)["sensors"]) == inputs and
                 len(dash.history(port)["timestamps"]) >= 3, f"{inputs} readings kept")
        gpu = {s["id"] for s in dash.history(port)["sensors"] if s.get("chip_name") == "amdgpu"}
        driver = dash.browser(port, os.path.join(base, "chromium"))
        for width in (1280, 390):
            driver.set_window_size(width, 1500)
            driver.get(f"http://127.0.0.1:{port}/?format=dashboard")
            dash.wait_for(lambda: len(driver.execute_script(ROWS)) == inputs, "a row per reading")
            rows = driver.execute_script(ROWS)
            kv.check(not any(row[2] for row in rows), f"{width} px: a row pokes out")
            kv.check(driver.execute_script(
                "return document.documentElement.scrollWidth <= innerWidth"), f"{width} px wide")
            summary = driver.find_element("id", "summary").text
            kv.check(summary.startswith("1 critical, 1 warning:"), summary)
            # The processor's chip comes first among the temperatures.
            first = driver.execute_script(
                "return document.querySelector('section[data-kind=temperature] summary').textContent")
            kv.check(first.startswith("coretemp"), first)
            height = driver.execute_script("return document.documentElement.scrollHeight")
            print(f"{width} px: {inputs} readings in rows, the page {height} px tall")
            folder = os.environ.get("KV_SCREENSHOTS") or base
            driver.save_screenshot(os.path.join(folder, f"dashboard-machine-{width}.png"))
        # The filter keeps the readings whose names hold its words: the GPU's.
        driver.find_element("id", "filter").send_keys("amdgpu")
        dash.wait_for(lambda: sum(row[1] for row in driver.execute_script(ROWS)) == 9, "filtered")
        kv.check(all(row[0] in gpu for row in driver.execute_script(ROWS) if row[1]), gpu)
        # A chip folds away.
        driver.find_element("id", "filter").clear()
        driver.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")
        driver.execute_script("document.querySelector('details[data-chip=platform_coretemp_0]')"
                              ".querySelector('summary').click()")
        shown = sum(row[1] for row in driver.execute_script(ROWS))
        kv.check(shown == inputs - 127, (shown, inputs))  # its package and 126 cores folded
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        kv.check(not errors, errors)
    finally:
        if driver is not None:
            driver.quit()
        f.close()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(kv.main(TESTS))
