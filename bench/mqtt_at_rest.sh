#!/usr/bin/env bash
# The agent's CPU a second at rest, with and without Home Assistant over
# MQTT, in one run: the release agent and our monitor on the benchmarks'
# sysfs-like tree (40 inputs), first without [MQTT], then publishing to a
# mosquitto on loopback at the default interval (30 s), IDLE seconds each.
# The agent's history sampler runs in both (its default). The broker's own
# CPU is shown beside.
# Usage: bench/mqtt_at_rest.sh [IDLE=120]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
idle=${1:-120}
command -v mosquitto_sub >/dev/null || bash scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target KelvaneHTTPAgent kelvane >/dev/null
make_work mqtt-at-rest
make_hwmon_fixture "$work/sys"

broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n%s' "$broker_port" \
  "$([ "$(id -u)" = 0 ] && echo 'user root')" >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
broker_pid=${pids[-1]}
wait_port "$broker_port"

agent_port=$(free_port)
mkdir -p "$work/agent"
cp build/linux-release/KelvaneHTTPAgent build/linux-release/kelvane "$work/agent/"
printf 'Source=hwmon\nHwmonRoot=%s/sys/class/hwmon\n' "$work" >"$work/agent/kelvaneparams.cfg"
export KVHTTP_REGISTRY_ROOT="$work/registry"
agent_pid=
start_agent() {  # [extra sections]
  [ -z "$agent_pid" ] || { kill "$agent_pid"; wait "$agent_pid" 2>/dev/null || true; }
  printf '[Settings]\r\nPort=%s\r\nCanLaunch=1\r\n%b' "$agent_port" "${1:-}" \
    >"$work/agent/KelvaneHTTPAgent.ini"
  (cd "$work/agent" && exec ./KelvaneHTTPAgent -d >/dev/null 2>&1) &
  pids+=($!)
  agent_pid=${pids[-1]}
  wait_port "$agent_port"
  curl -sf -o /dev/null "http://127.0.0.1:$agent_port/?format=json"  # the monitor runs
  sleep 5  # started, connected, the first configurations sent
}
measure() {  # -> "agent_ms_per_s broker_ms_per_s"
  local a0 b0
  a0=$(cpu_ns "$agent_pid") b0=$(cpu_ns "$broker_pid")
  sleep "$idle"
  awk -v a=$(( $(cpu_ns "$agent_pid") - a0 )) -v b=$(( $(cpu_ns "$broker_pid") - b0 )) \
    -v s="$idle" 'BEGIN { printf "%.3f %.3f\n", a / s / 1e6, b / s / 1e6 }'
}

start_agent
read -r off_ms _ < <(measure)
start_agent "[MQTT]\r\nHost=127.0.0.1\r\nPort=$broker_port\r\n"
timeout 5 mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'homeassistant/#' -W 3 2>/dev/null |
  grep -c . | xargs echo "configurations retained at the broker:" || true
read -r on_ms broker_ms < <(measure)
echo "the agent at rest over $idle s, CPU in ms a second (the monitor not counted):"
echo "  without MQTT                   $off_ms"
echo "  publishing every 30 s          $on_ms   (the broker: $broker_ms)"
awk -v a="$on_ms" -v b="$off_ms" 'BEGIN { printf "  with / without                 %.2f\n", b ? a / b : 0 }'
