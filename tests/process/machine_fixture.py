#!/usr/bin/env python3
"""A sysfs-like tree of a machine with every kind of sensor, laid out as the
kernel lays it out: class/hwmon/hwmonN links to the chip's folder under its
device, whose `device` link leads back to the device (and its power/
runtime_status), and class/powercap holds RAPL zones. Used by the process
tests (with node_exporter reading the same tree as the oracle) and by the
benchmarks.

As a command: machine_fixture.py FOLDER [CORES [BOARDS]] builds one there
and prints how many inputs it has.
"""
import os
import re
import sys

GPU_DEVICE = "pci0000:00/0000:00:01.1/0000:01:00.0"


def superio(board):
    """A desktop board's chip: voltages with limits, fans (one stopped),
    their duties and modes, temperatures and two intrusion flags."""
    files = {}
    for i in range(15):
        files[f"in{i}_input"] = 800 + 97 * i + board
        files[f"in{i}_min"] = 700 + 97 * i
        files[f"in{i}_max"] = 900 + 97 * i + 50
    files["in0_label"] = "Vcore"
    for i in range(1, 8):
        files[f"fan{i}_input"] = 0 if i == 7 else 600 + 113 * i + board
        files[f"fan{i}_min"] = 300
        files[f"pwm{i}"] = (37 * i + board) % 256
        files[f"pwm{i}_enable"] = i % 3
    for i in range(1, 7):
        files[f"temp{i}_input"] = 30000 + 1250 * i + board
        files[f"temp{i}_max"] = 80000
    files["intrusion0_alarm"] = 0
    files["intrusion1_alarm"] = 1
    return files


def coretemp(cores):
    """A package and `cores` cores, each numbered by its core id plus 2 with
    ids that skip (as a hybrid or a big part numbers them)."""
    files = {"temp1_input": 52000, "temp1_label": "Package id 0", "temp1_max": 84000,
             "temp1_crit": 100000, "temp1_crit_alarm": 0}
    for c in range(cores):
        core_id = c * 2 if c % 3 else c * 2 + 1
        n = core_id + 2
        files[f"temp{n}_input"] = 40000 + (c * 137) % 9000 + 123
        files[f"temp{n}_label"] = f"Core {core_id}"
        files[f"temp{n}_max"] = 84000
        files[f"temp{n}_crit"] = 100000
    return files


def chips(cores, boards):
    """(device path under devices/, name, {file: value}, sleeps)."""
    found = [("platform/coretemp.0", "coretemp", coretemp(cores), None)]
    for b in range(boards):
        found.append((f"platform/nct6775.{656 + b}", "nct6798", superio(b), None))
    found += [
        (GPU_DEVICE, "amdgpu", {
            "temp1_input": 48000, "temp1_label": "edge", "temp1_crit": 100000,
            "temp2_input": 51000, "temp2_label": "junction", "temp2_crit": 110000,
            "temp3_input": 56000, "temp3_label": "mem", "temp3_crit": 105000,
            "in0_input": 806, "in0_label": "vddgfx", "fan1_input": 1375, "pwm1": 77,
            "pwm1_enable": 2, "power1_average": 23456000, "power1_cap": 203000000,
            "power1_label": "PPT", "freq1_input": 2400000000, "freq1_label": "sclk",
            "freq2_input": 1000000000, "freq2_label": "mclk"}, "active"),
        ("pci0000:00/0000:00:02.0/0000:03:00.0", "xe", {
            "energy1_input": 123456789012, "energy1_label": "pkg", "power1_max": 25000000,
            "power1_input": 9870000}, "active"),
        ("platform/i2c-1/1-0040", "ina3221", {
            "curr1_input": 1500, "curr1_max": 3000, "curr1_crit": 4000, "in1_input": 12012,
            "curr2_input": 250, "in2_input": 5001, "curr3_input": 0, "in3_input": 3301}, None),
        ("platform/i2c-1/1-0044", "sht3x", {
            "humidity1_input": 41500, "humidity1_max": 80000, "temp1_input": 23456}, None),
        ("platform/corsair-psu.0", "corsairpsu", {
            "power1_input": 120000000, "power1_label": "total", "power2_input": 90000000,
            "curr1_input": 7500, "curr2_input": 1230, "in0_input": 12100,
            "temp1_input": 35500}, None),
        ("pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0", "nvme", {
            "temp1_input": 35850, "temp1_label": "Composite", "temp1_crit": 84850,
            "temp2_input": 37850, "temp2_label": "Sensor 1",
            "temp3_input": 33850, "temp3_label": "Sensor 2"}, None),
    ]
    return found


RAPL_ZONES = [("intel-rapl:0", "package-0", 123456789), ("intel-rapl:0:0", "core", 98765432),
              ("intel-rapl:0:1", "uncore", 1234567), ("intel-rapl:1", "psys", 222222222)]
RAPL_RANGE = 262143328850


VALUE_FILE = re.compile(r"^((temp|in|fan|curr|energy|humidity|freq)\d+_input|power\d+_(input|average)"
                        r"|pwm\d+|intrusion\d+_alarm)$")


def value_files(files):
    """The inputs among a chip's files: one per channel (a power's instant
    value or its average)."""
    return {re.sub(r"_(input|average|alarm)$", "", f) for f in files if VALUE_FILE.match(f)}


def write(path, value):
    with open(path, "w") as f:
        f.write(f"{value}\n")


def build(base, cores=64, boards=1):
    """Builds the machine under `base`; returns {chip name: attribute folder}
    (the GPU's under "amdgpu"), the GPU device's folder and the input count."""
    hwmon = os.path.join(base, "class", "hwmon")
    os.makedirs(hwmon)
    folders, inputs, gpu_device = {}, 0, None
    for number, (device, name, files, sleeps) in enumerate(chips(cores, boards)):
        device_folder = os.path.join(base, "devices", device)
        chip = os.path.join(device_folder, "hwmon", f"hwmon{number}")
        os.makedirs(chip)
        os.symlink(os.path.relpath(device_folder, chip), os.path.join(chip, "device"))
        os.symlink(os.path.relpath(chip, hwmon), os.path.join(hwmon, f"hwmon{number}"))
        write(os.path.join(chip, "name"), name)
        if sleeps is not None:
            os.makedirs(os.path.join(device_folder, "power"), exist_ok=True)
            write(os.path.join(device_folder, "power", "runtime_status"), sleeps)
        if name == "amdgpu":
            gpu_device = device_folder
        for file, value in files.items():
            write(os.path.join(chip, file), value)
        inputs += len(value_files(files))
        folders.setdefault(name, chip)
    powercap = os.path.join(base, "class", "powercap")
    os.makedirs(powercap)
    for zone, name, energy in RAPL_ZONES:
        folder = os.path.join(powercap, zone)
        os.makedirs(folder)
        write(os.path.join(folder, "name"), name)
        write(os.path.join(folder, "energy_uj"), energy)
        write(os.path.join(folder, "max_energy_range_uj"), RAPL_RANGE)
        inputs += 2  # its energy and its power
    return folders, gpu_device, inputs


if __name__ == "__main__":
    args = sys.argv[1:]
    made = build(args[0], *(int(a) for a in args[1:3]))
    print(made[2])
