#!/usr/bin/env bash
# The VST3 plug-in in a real host session, headless: Debian's Ardour 7 (`ardour7-lua`, the
# Dummy backend, 48 kHz, 1024-sample periods) in a private HOME. A developer's check, not
# part of the test suite:
#   1. a session with a stereo track carrying the meter and a second track without it, fed the
#      same pink noise, the second polarity-inverted; parameters set off their grid points;
#      "Gain change write" recorded in Write mode with the compatibility write on, transport
#      rolling (the host's automation list is written only from the host's threads);
#   2. save, reopen: every parameter as the host sees it, and the plug-in's state block in the
#      session file, compared with what was saved;
#   3. export of both tracks summed (a null test: any delay the host does not compensate, or
#      any change of the audio, leaves a residue) beside the metered track alone;
#   4. load time of a session of N metered stereo tracks against the same session without
#      the meters (each loaded in a fresh process, median of R loads).
#
#   tools/ardour_session_check.sh [VST3 bundle] [--instances N] [--loads R] [--keep]
#
# Needs `ardour` (Debian) and python3. Prints one line per check and "ALL CHECKS PASSED" or
# the failures; the exit status is the number of failed checks.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=""
instances=16
loads=3
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --instances) instances=$2; shift 2 ;;
    --loads) loads=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) bundle=$1; shift ;;
  esac
done
if [ -z "$bundle" ]; then
  for b in "$root"/build-rel/plugins/LoudnessMeter/LoudnessMeter_artefacts/Release/VST3/*.vst3 \
           "$root"/build/plugins/LoudnessMeter/LoudnessMeter_artefacts/*/VST3/*.vst3; do
    [ -d "$b" ] && { bundle=$b; break; }
  done
fi
[ -d "$bundle" ] || { echo "no VST3 bundle found (pass its path)"; exit 100; }
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 100; }

work=$(mktemp -d /tmp/qiv-ardour.XXXXXX)
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/export" "$work/out"
ln -s "$(cd "$bundle" && pwd)" "$HOME/.vst3/"
echo "bundle: $bundle"
echo "work:   $work"

# Ardour lists VST3 plug-ins from its scanner's cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/$(basename "$bundle")" \
  || { echo "FAIL scan: Ardour's VST3 scanner rejected the bundle"; exit 1; }

# Exports as 32-bit float WAV at the session rate.
cat > "$HOME/.config/ardour7/export/qiv-float.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5c0a1f0e-9d1e-4b8a-9c51-0d2a6f3e7b19" name="Qiv float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

# Shared Lua: the engine, the meter's processor and its parameters as the host sees them.
cat > "$work/common.lua" <<'EOF'
function start_engine ()
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  backend:set_device_name ("Pink Noise")
  backend:set_sample_rate (48000)
  backend:set_buffer_size (1024)
end
function now ()
  local f = io.popen ("date +%s.%N"); local t = tonumber (f:read ("*l")); f:close (); return t
end
function find_meter (route)
  for i = 0, 16 do
    local p = route:nth_plugin (i)
    if p:isnil () then return nil end
    if p:display_name ():find ("Qiv Loudness Meter", 1, true) then return p end
  end
end
-- Every control input in the host's order: the host's control value and the plug-in's own.
function meter_params (proc)
  local plug = proc:to_insert ():plugin (0)
  local list, n = {}, 0
  for j = 0, plug:parameter_count () - 1 do
    if plug:parameter_is_control (j) and plug:parameter_is_input (j) then
      local v = ARDOUR.LuaAPI.get_processor_param (proc, n, true)
      list[#list + 1] = { name = plug:parameter_label (j), value = v, index = n, port = j }
      n = n + 1
    end
  end
  return list
end
function param_of (proc, name)
  for _, p in ipairs (meter_params (proc)) do if p.name == name then return p end end
  error ("no parameter " .. name)
end
function write_params (proc, path)
  local f = io.open (path, "w")
  for _, p in ipairs (meter_params (proc)) do f:write (string.format ("%s\t%.9g\n", p.name, p.value)) end
  f:close ()
end
function feed (track)
  track:input ():disconnect_all (nil)
  track:input ():audio (0):connect ("system:capture_1")
  track:input ():audio (1):connect ("system:capture_2")
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
end
function add_meter (track)
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "Qiv Loudness Meter", ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "the plug-in cannot be created")
  assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in cannot be inserted")
  return proc
end
function new_tracks (n, name)
  return Session:new_audio_track (2, 2, nil, n, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
end
function export (name)
  local e = Session:simple_export ()
  assert (e:set_preset ("5c0a1f0e-9d1e-4b8a-9c51-0d2a6f3e7b19"), "export preset")
  e:set_name (name)
  e:set_folder (WORK .. "/out/" .. name)
  e:set_range (0, 4 * 48000)
  assert (e:check_outputs (), "export outputs")
  assert (e:run_export (), "export " .. name)
  -- Ardour's export teardown in ardour7-lua corrupts its heap now and then (with or without
  -- this plug-in): the object is kept and the process ends right after the export.
  KEEP = e
end
function sleep_ms (ms) ARDOUR.LuaAPI.usleep (ms * 1000) end
-- Routes and processors the script still holds would outlive the session (Ardour's Lua GC then
-- tears them down after the engine): the caller drops its references, the session closes with
-- everything in it (the plug-ins included) and the process ends.
function finish ()
  collectgarbage ()
  close_session ()
  os.exit (0, false)
end
EOF

# 1. the session
cat > "$work/create.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (create_session (WORK .. "/session", "qiv", 48000), "cannot create the session")
local meter = new_tracks (1, "Meter"):front ()
local reference = new_tracks (1, "Reference"):front ()
-- Ardour connects new tracks to physical inputs on a thread of its own: after that, the script's
-- connections replace them.
sleep_ms (1000)
feed (meter); feed (reference)
reference:phase_control ():set_phase_invert (0, true)
reference:phase_control ():set_phase_invert (1, true)
local proc = add_meter (meter)

-- Values off the parameters' grid points, as a host's automation or a user's drag leaves them.
SET = {
  { "History time (seconds)", 0.0025 }, { "Target range min (LUFS)", 0.4321 }, { "Input gain", 0.5123 },
  { "RMS window (ms)", 0.1234 }, { "Loudness Type", 3 / 11 }, { "Meter Type", 0.5 }, { "Show Stats", 0 },
  { "Shader param 2", 0.7 }, { "Gain Change Write Mode", 1 },
}
local f = io.open (WORK .. "/params-set.txt", "w")
for _, s in ipairs (SET) do
  ARDOUR.LuaAPI.set_processor_param (proc, param_of (proc, s[1]).index, s[2])
  f:write (s[1], "\n")
end
f:close ()

-- The gain-change write in Write mode with the compatibility write on, transport rolling.
local write = proc:to_automatable ():automation_control (
  Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, param_of (proc, "Gain change write").port), false)
assert (not write:isnil (), "no automation control for the gain-change write")
write:set_automation_state (ARDOUR.AutoState.Write)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep_ms (2500)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep_ms (500)
write:set_automation_state (ARDOUR.AutoState.Off)
Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
sleep_ms (300)
print ("rolled with the gain-change write in Write mode: no crash")

print ("latency Meter " .. meter:signal_latency () .. " Reference " .. reference:signal_latency ())
write_params (proc, WORK .. "/params-saved.txt")
Session:save_state ("", false, false, false, false, false)
meter, reference, proc, write = nil, nil, nil, nil
finish ()
EOF

# 2. reopen, compare, save again
cat > "$work/reopen.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (load_session (WORK .. "/session", "qiv"), "cannot reopen the session")
local meter = Session:route_by_name ("Meter")
local reference = Session:route_by_name ("Reference")
local proc = find_meter (meter)
assert (proc, "the meter is missing after reopening")
write_params (proc, WORK .. "/params-reopened.txt")
Session:save_state ("", false, false, false, false, false)
-- The host pushes its view of every parameter back: values the plug-in holds are left exact.
for _, p in ipairs (meter_params (proc)) do
  if p.name ~= "Gain change write" then ARDOUR.LuaAPI.set_processor_param (proc, p.index, p.value) end
end
sleep_ms (300)
Session:save_state ("pushed", false, false, false, false, false)
print ("latency Meter " .. meter:signal_latency () .. " Reference " .. reference:signal_latency ())
meter, reference, proc = nil, nil, nil
finish ()
EOF

# 3. each export in a process of its own
for name in both metered; do
  mute=$([ "$name" = metered ] && echo 1 || echo 0)
  cat > "$work/export-$name.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (load_session (WORK .. "/session", "qiv"), "cannot open the session")
Session:route_by_name ("Reference"):mute_control ():set_value ($mute, PBD.GroupControlDisposition.NoGroup)
export ("$name")
print ("EXPORTED")
os.exit (0, false)
EOF
done

# 4. load timing
for kind in with without; do
  meters=$([ "$kind" = with ] && echo true || echo false)
  cat > "$work/make-$kind.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (create_session (WORK .. "/$kind", "$kind", 48000))
for t in new_tracks ($instances, "T"):iter () do
  feed (t)
  if $meters then add_meter (t) end
end
Session:save_state ("", false, false, false, false, false)
finish ()
EOF
  cat > "$work/load-$kind.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
local t0 = now ()
assert (load_session (WORK .. "/$kind", "$kind"))
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep_ms (200)
print (string.format ("LOADTIME %.3f", now () - t0 - 0.2))
finish ()
EOF
done

lua () { timeout 600 ardour7-lua "$@" 2> >(grep -v "Ignored format\|Falling back\|Butler drops" >&2); }

failures=0
fail () { echo "FAIL $*"; failures=$((failures + 1)); }
pass () { echo "ok   $*"; }

echo "== create, automate, save"
lua "$work/create.lua" || fail "creating the session (ardour7-lua exit $?)"
cp "$work/session/qiv.ardour" "$work/saved.ardour" 2>/dev/null
echo "== reopen, compare, save again, export"
lua "$work/reopen.lua" || fail "reopening the session (ardour7-lua exit $?)"
cp "$work/session/qiv.ardour" "$work/resaved.ardour" 2>/dev/null
for name in both metered; do
  for attempt in 1 2 3 4 5 6 7 8; do
    lua "$work/export-$name.lua" | grep -q EXPORTED && break
    echo "     export $name: ardour7-lua died (attempt $attempt), again"
    rm -rf "$work/out/$name"
  done
done

python3 - "$work" <<'EOF' || failures=$((failures + $?))
import re, struct, sys, math
work = sys.argv[1]
failed = 0
def report(ok, text):
    global failed
    print(("ok   " if ok else "FAIL ") + text)
    failed += 0 if ok else 1

def params(path):
    try:
        return [l.rstrip("\n").split("\t") for l in open(path)]
    except OSError:
        return None
saved, reopened = params(work + "/params-saved.txt"), params(work + "/params-reopened.txt")
try:
    setNames = set(l.strip() for l in open(work + "/params-set.txt"))
except OSError:
    setNames = set()
if saved is None or reopened is None:
    report(False, "parameter lists missing")
else:
    # "Gain change write" is the plug-in's own output, recorded as automation: not compared.
    pairs = [(a, b) for a, b in zip(saved, reopened) if a[0] != "Gain change write"]
    differ = [(a[0], a[1], b[1]) for a, b in pairs if a[1] != b[1] and a[0] not in setNames]
    report(len(saved) == len(reopened) and not differ,
           "%d parameters in the host's view, saved and reopened: %d of those the script left alone differ%s" % (
               len(pairs), len(differ), "".join("\n       %s: %s -> %s" % d for d in differ[:10])))
    for a, b in pairs:
        if a[0] in setNames:
            print("     set by the host to %-12s %-26s reopened as %s%s" % (a[1], a[0], b[1],
                  "" if a[1] == b[1] else " (the plug-in's step)"))

def state_of(path):
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return None
    m = re.search(r'<Processor[^>]*name="Qiv Loudness Meter".*?</Processor>', text, re.S)
    chunks = re.findall(r'<(\w+)[^>]*>([A-Za-z0-9+/=\s]{200,})</\1>', m.group(0)) if m else []
    return "".join("".join(c[1].split()) for c in chunks) if chunks else None
a, b = state_of(work + "/saved.ardour"), state_of(work + "/resaved.ardour")
report(a is not None and a == b, "the plug-in's state in the session file, saved and saved again after reopening: %s" % (
    "identical (%d characters)" % len(a) if a is not None and a == b else "differs or missing"))
c = state_of(work + "/session/pushed.ardour")
report(a is not None and a == c, "after the host pushed its view of every parameter back: the state %s" % (
    "is unchanged" if a is not None and a == c else "changed or is missing"))

def inputs_of(path, track):
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return None
    m = re.search(r'<IO name="%s" [^>]*direction="Input".*?</IO>' % track, text, re.S)
    return [re.findall(r'<Connection other="([^"]+)"', p) for p in re.findall(r'<Port type="audio".*?</Port>', m.group(0), re.S)] if m else None
fed = [inputs_of(work + "/saved.ardour", t) for t in ("Meter", "Reference")]
report(all(f == [["system:capture_1"], ["system:capture_2"]] for f in fed),
       "both tracks fed the same two inputs (set-up): %s" % fed)

def read_wav(path):
    data = open(path, "rb").read()
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if bits == 32 and code in (3, 0xFFFE):
        values = struct.unpack("<%df" % (len(frames) // 4), frames)
    elif bits == 24:
        values = [int.from_bytes(frames[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(frames) - 2, 3)]
    else:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (len(frames) // 2), frames)]
    return values

import glob
def rms(name):
    files = glob.glob(work + "/out/" + name + "/*.wav")
    if not files:
        return None
    v = read_wav(files[0])
    return math.sqrt(sum(x * x for x in v) / max(1, len(v)))
both, metered = rms("both"), rms("metered")
if both is None or metered is None:
    report(False, "export missing")
else:
    ratio = -math.inf if both == 0 else 20 * math.log10(both / metered)
    report(metered > 0 and ratio < -100, "export null test: metered track alone %.1f dBFS RMS; with the polarity-inverted "
           "unmetered copy %s (residue %s dB)" % (20 * math.log10(metered) if metered > 0 else -math.inf,
           "silent" if both == 0 else "%.1f dBFS RMS" % (20 * math.log10(both)), "-inf" if both == 0 else "%.1f" % ratio))
sys.exit(failed)
EOF

echo "== load time, $instances stereo tracks with and without the meter, $loads loads each"
lua "$work/make-with.lua" || fail "making the metered load session"
lua "$work/make-without.lua" || fail "making the plain load session"
declare -A times
for kind in with without; do
  list=()
  for ((i = 0; i < loads; i++)); do
    t=$(lua "$work/load-$kind.lua" | sed -n 's/^LOADTIME //p')
    [ -n "$t" ] && list+=("$t")
  done
  times[$kind]=$(printf '%s\n' "${list[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')
  echo "     $kind meters: ${list[*]} s (median ${times[$kind]} s)"
done
ratio=$(awk -v a="${times[with]}" -v b="${times[without]}" 'BEGIN { print (b > 0 ? a / b : 999) }')
if awk -v r="$ratio" 'BEGIN { exit !(r <= 2.0) }'; then
  pass "session load with $instances meters: ${times[with]} s against ${times[without]} s without (x$ratio)"
else
  fail "session load with $instances meters: ${times[with]} s against ${times[without]} s without (x$ratio, more than 2x)"
fi

if [ "$failures" -eq 0 ]; then echo "ALL CHECKS PASSED"; else echo "$failures CHECK(S) FAILED"; fi
exit "$failures"
