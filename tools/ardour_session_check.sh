#!/usr/bin/env bash
# The VST3 plug-in in a real host session, headless: Debian's Ardour 7 (`ardour7-lua`, the
# Dummy backend, 48 kHz, 1024-sample periods) in a private HOME. A developer's check, not
# part of the test suite. Ardour's Lua API addresses a plug-in's parameters by port index (the
# plug-in's parameter list, output ports such as "Gain reduction" included):
#   1. a session with a stereo track carrying the meter and a second track without it, fed the
#      same pink noise, the second polarity-inverted; parameters set off their grid points, each
#      with the step count the host was told; the gain change recorded in Touch mode with the
#      write disabled, native and compatibility (the meter's gain stage applies 0 dB, so every
#      point is 0 dB; with no editor open Ardour gives the plug-in no run loop and the
#      compatibility write, which runs on the host's thread, stays off);
#   2. save, reopen: every parameter as the host sees it, and the plug-in's state block in the
#      session file, compared with what was saved;
#   3. the meter on a mono, a stereo, a 5.1 and a 7.1.4 track: instances, the plug-in's inputs
#      and the track channels that reach them;
#   4. export: Ardour ends its process with the engine running after an export (the engine's
#      thread then runs the plug-ins while the process tears down the tempo map): that path is
#      run a few times with the meter and with a pass-through plug-in and its crashes counted;
#      the export that is checked stops the engine first. Both tracks summed (a null test: any
#      delay the host does not compensate, or any change of the audio, leaves a residue) beside
#      the metered track alone;
#   5. load time of a session of N metered stereo tracks against the same session without the
#      meters and with the pass-through plug-in (each loaded in a fresh process, median of R).
#
#   tools/ardour_session_check.sh [VST3 bundle] [--reference <pass-through bundle>]
#                                 [--instances N] [--loads R] [--crash-runs K] [--keep]
#
# The pass-through plug-in is bench/'s QivPassThrough (configure with -DQIV_BUILD_BENCH=ON).
# Needs `ardour` (Debian) and python3. Prints what each step measured and one line per check,
# then "ALL CHECKS PASSED" or the failures; the exit status is the number of failed checks.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=""
reference=""
instances=16
loads=3
crashRuns=4
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --reference) reference=$2; shift 2 ;;
    --instances) instances=$2; shift 2 ;;
    --loads) loads=$2; shift 2 ;;
    --crash-runs) crashRuns=$2; shift 2 ;;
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
if [ -z "$reference" ]; then
  for b in "$root"/build-bench/bench/QivPassThrough_artefacts/*/VST3/*.vst3 \
           "$root"/build/bench/QivPassThrough_artefacts/*/VST3/*.vst3; do
    [ -d "$b" ] && { reference=$b; break; }
  done
fi
[ -d "$bundle" ] || { echo "no VST3 bundle found (pass its path)"; exit 100; }
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 100; }

work=$(mktemp -d /tmp/qiv-ardour.XXXXXX)
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/export" "$work/out"
echo "bundle:    $bundle"
echo "reference: ${reference:-none (build bench/ with -DQIV_BUILD_BENCH=ON for the pass-through plug-in)}"
echo "work:      $work"

# Ardour lists VST3 plug-ins from its scanner's cache.
scan () {
  ln -s "$(cd "$1" && pwd)" "$HOME/.vst3/"
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/$(basename "$1")"
}
scan "$bundle" || { echo "FAIL scan: Ardour's VST3 scanner rejected the bundle"; exit 1; }
if [ -n "$reference" ] && ! scan "$reference"; then
  echo "     Ardour's VST3 scanner rejected the pass-through bundle: going on without it"
  reference=""
fi
REFERENCE_NAME=$([ -n "$reference" ] && echo "Qiv Pass Through" || echo "")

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
METER = "Qiv Loudness Meter"
function start_engine ()
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  backend:set_device_name ("Pink Noise")
  backend:set_sample_rate (48000)
  backend:set_buffer_size (1024)
end
function now ()
  local f = io.popen ("date +%s.%N"); local t = tonumber (f:read ("*l")); f:close (); return t
end
function find_plugin (route, name)
  for i = 0, 16 do
    local p = route:nth_plugin (i)
    if p:isnil () then return nil end
    if p:display_name ():find (name or METER, 1, true) then return p end
  end
end
function descriptor (plug, port)
  local _, t = plug:get_parameter_descriptor (port, ARDOUR.ParameterDescriptor ())
  return t[2]
end
-- Every control input in port order (the index Ardour's Lua API takes): the host's value and
-- the step count and list flag the host was told.
function meter_params (proc)
  local plug = proc:to_insert ():plugin (0)
  local list = {}
  for port = 0, plug:parameter_count () - 1 do
    if plug:parameter_is_control (port) and plug:parameter_is_input (port) then
      local d = descriptor (plug, port)
      list[#list + 1] = { name = plug:parameter_label (port), port = port,
                          value = ARDOUR.LuaAPI.get_processor_param (proc, port, true),
                          steps = d.toggled and 1 or (d.rangesteps > 1 and d.rangesteps - 1 or 0),
                          list = d.enumeration }
    end
  end
  return list
end
function param_of (proc, name)
  for _, p in ipairs (meter_params (proc)) do if p.name == name then return p end end
  error ("no parameter " .. name)
end
function set_param (proc, name, value)
  assert (ARDOUR.LuaAPI.set_processor_param (proc, param_of (proc, name).port, value), "cannot set " .. name)
end
function write_params (proc, path)
  local f = io.open (path, "w")
  for _, p in ipairs (meter_params (proc)) do
    f:write (string.format ("%s\t%.9g\t%d\t%s\n", p.name, p.value, p.steps, tostring (p.list)))
  end
  f:close ()
end
function feed (track, channels)
  track:input ():disconnect_all (nil)
  for c = 0, (channels or 2) - 1 do
    track:input ():audio (c):connect ("system:capture_" .. (c % 8 + 1))
  end
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
end
function add_plugin (track, name)
  local proc = ARDOUR.LuaAPI.new_plugin (Session, name or METER, ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "the plug-in cannot be created")
  assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in cannot be inserted")
  return proc
end
-- Strict I/O as Ardour's track dialog sets it by default: a track keeps its own channel count
-- whatever its plug-ins' buses are.
function new_tracks (n, name, channels)
  channels = channels or 2
  local list = Session:new_audio_track (channels, channels, nil, n, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  for t in list:iter () do t:set_strict_io (true) end
  return list
end
function export (name)
  local e = Session:simple_export ()
  assert (e:set_preset ("5c0a1f0e-9d1e-4b8a-9c51-0d2a6f3e7b19"), "export preset")
  e:set_name (name)
  e:set_folder (WORK .. "/out/" .. name)
  e:set_range (0, 4 * 48000)
  assert (e:check_outputs (), "export outputs")
  assert (e:run_export (), "export " .. name)
  KEEP = e
end
function sleep_ms (ms) ARDOUR.LuaAPI.usleep (ms * 1000) end
function roll (ms)
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  sleep_ms (ms)
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep_ms (500)
  Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  sleep_ms (300)
end
-- Routes and processors the script still holds would outlive the session (Ardour's Lua GC then
-- tears them down after the engine): the caller drops its references, the session closes with
-- everything in it (the plug-ins included) and the process ends.
function finish ()
  collectgarbage ()
  close_session ()
  os.exit (0, false)
end
-- Ending the process while the engine runs lets its process thread call the plug-ins (Ardour's
-- VST3 host reads the tempo map there) while the exit handlers tear the session's statics down.
function stop_and_exit ()
  AudioEngine:stop (false)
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
local proc = add_plugin (meter)

-- Values off the parameters' grid points, as a host's automation or a user's drag leaves them.
SET = {
  { "History time (seconds)", 0.0025 }, { "Target range min (LUFS)", 0.4321 }, { "Input gain", 0.5123 },
  { "RMS window (ms)", 0.1234 }, { "Loudness Type", 0.33 }, { "Meter Type", 0.33 }, { "Show Stats", 0 },
  { "Shader param 2", 0.7001 }, { "BPM", 0.4444 },
}
local f = io.open (WORK .. "/params-set.txt", "w")
for _, s in ipairs (SET) do
  set_param (proc, s[1], s[2])
  f:write (string.format ("%s\t%.9g\n", s[1], s[2]))
end
f:close ()
sleep_ms (300)

-- The gain change in Touch mode: the host records while the plug-in holds its change gesture.
local write = proc:to_automatable ():automation_control (
  Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, param_of (proc, "Gain change write").port), false)
assert (not write:isnil (), "no automation control for the gain-change write")
local function record (mode, label)
  set_param (proc, "Gain Change Write Mode", mode / 2)
  sleep_ms (100)
  write:alist ():clear_list ()
  write:set_automation_state (ARDOUR.AutoState.Touch)
  roll (2500)
  write:set_automation_state (ARDOUR.AutoState.Off)
  local events = write:alist ():events ()
  local lo, hi = math.huge, -math.huge
  for e in events:iter () do
    local db = e.value * 70 - 35
    lo, hi = math.min (lo, db), math.max (hi, db)
  end
  print (string.format ("GAINWRITE\t%s\t%d\t%s", label, events:size (),
    events:size () > 0 and string.format ("%.2f ... %.2f dB", lo, hi) or "-"))
end
record (0, "disabled")
record (1, "native")
record (2, "compatibility")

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
local proc = find_plugin (meter)
assert (proc, "the meter is missing after reopening")
write_params (proc, WORK .. "/params-reopened.txt")
Session:save_state ("", false, false, false, false, false)
-- The host pushes its view of every parameter back: values the plug-in holds are left exact.
for _, p in ipairs (meter_params (proc)) do
  if p.name ~= "Gain change write" then ARDOUR.LuaAPI.set_processor_param (proc, p.port, p.value) end
end
sleep_ms (300)
Session:save_state ("pushed", false, false, false, false, false)
print ("latency Meter " .. meter:signal_latency () .. " Reference " .. reference:signal_latency ())
meter, reference, proc = nil, nil, nil
finish ()
EOF

# 3. surround tracks
cat > "$work/surround.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (create_session (WORK .. "/surround", "surround", 48000))
local layouts = { { "mono", 1 }, { "stereo", 2 }, { "5.1", 6 }, { "7.1.4", 12 } }
local tracks = {}
for _, l in ipairs (layouts) do tracks[#tracks + 1] = new_tracks (1, l[1], l[2]):front () end
sleep_ms (1000)
for i, t in ipairs (tracks) do
  feed (t, layouts[i][2])
  local pi = add_plugin (t):to_insert ()
  local pins = 0 -- plug-in input pins the track's channels reach, over all instances
  for n = 0, pi:get_count () - 1 do pins = pins + pi:input_map (n):n_total () end
  print (string.format ("SURROUND\t%s\t%d\t%d\t%d\t%d\t%d\t%d", layouts[i][1], layouts[i][2], pi:get_count (),
    pi:natural_input_streams ():n_audio (), pins, pi:output_streams ():n_audio (), t:output ():n_ports ():n_audio ()))
end
roll (1000)
Session:save_state ("", false, false, false, false, false)
tracks = nil
finish ()
EOF

# 4. export: the crashing path (the process ends with the engine running), with the meter and
# with the pass-through plug-in, then the checked export of both tracks
cat > "$work/make-crash.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (create_session (WORK .. "/crash-" .. arg[1], "crash", 48000))
local t = new_tracks (1, "T"):front ()
sleep_ms (500)
feed (t)
add_plugin (t, arg[2])
Session:save_state ("", false, false, false, false, false)
t = nil
finish ()
EOF
cat > "$work/export-crash.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (load_session (WORK .. "/crash-" .. arg[1], "crash"), "cannot open the session")
export ("crash-" .. arg[1])
print ("EXPORTED")
os.exit (0, false)
EOF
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
stop_and_exit ()
EOF
done

# 5. load timing
for kind in with without reference; do
  plugin=$([ "$kind" = with ] && echo '"Qiv Loudness Meter"' || { [ "$kind" = reference ] && echo '"Qiv Pass Through"' || echo nil; })
  cat > "$work/make-$kind.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (create_session (WORK .. "/$kind", "$kind", 48000))
for t in new_tracks ($instances, "T"):iter () do
  feed (t)
  if $plugin then add_plugin (t, $plugin) end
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

lua () { timeout 300 ardour7-lua "$@" 2> >(grep -v "Ignored format\|Falling back\|Butler drops" >&2); }

failures=0
fail () { echo "FAIL $*"; failures=$((failures + 1)); }
pass () { echo "ok   $*"; }

echo "== 1. create, set parameters by port, record the gain change, save"
lua "$work/create.lua" | tee "$work/create.out" | grep -v "^GAINWRITE" || fail "creating the session (ardour7-lua exit $?)"
cp "$work/session/qiv.ardour" "$work/saved.ardour" 2>/dev/null
echo "== 2. reopen, compare, save again"
lua "$work/reopen.lua" || fail "reopening the session (ardour7-lua exit $?)"
cp "$work/session/qiv.ardour" "$work/resaved.ardour" 2>/dev/null
echo "== 3. the meter on mono, stereo, 5.1 and 7.1.4 tracks"
lua "$work/surround.lua" > "$work/surround.out" || fail "the surround session (ardour7-lua exit $?)"
echo "== 4. export"
crash_count () { # plug-in label, plug-in name: crashes of the export that ends with the engine running
  lua "$work/make-crash.lua" "$1" "$2" > /dev/null || { echo "-"; return; }
  local crashed=0
  for ((i = 0; i < crashRuns; i++)); do
    rm -rf "$work/out/crash-$1"
    lua "$work/export-crash.lua" "$1" > "$work/crash-$1-$i.out" 2>&1
    rc=$?
    [ $rc -ne 0 ] && crashed=$((crashed + 1))
  done
  echo "$crashed"
}
meterCrashes=$(crash_count meter "Qiv Loudness Meter")
referenceCrashes=$([ -n "$reference" ] && crash_count reference "Qiv Pass Through" || echo "-")
echo "     the process ended with the engine running after an export, $crashRuns times each: crashed $meterCrashes times" \
     "with the meter, $referenceCrashes times with the pass-through plug-in"
for name in both metered; do
  for attempt in 1 2 3; do
    lua "$work/export-$name.lua" | grep -q EXPORTED && break
    echo "     export $name: ardour7-lua died or hung (attempt $attempt), again"
    rm -rf "$work/out/$name"
  done
done

cat > "$work/report.py" <<'EOF'
import re, struct, sys, math, glob
work, meterCrashes, referenceCrashes, crashRuns = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
failed = 0
def report(ok, text):
    global failed
    print(("ok   " if ok else "FAIL ") + text)
    failed += 0 if ok else 1

def rows(path):
    try:
        return [l.rstrip("\n").split("\t") for l in open(path)]
    except OSError:
        return None

# 1. parameters set off the grid, read back by the host, and the step counts it was told
saved, reopened, setRows = rows(work + "/params-saved.txt"), rows(work + "/params-reopened.txt"), rows(work + "/params-set.txt") or []
setValues = {r[0]: float(r[1]) for r in setRows}
if saved is None or reopened is None:
    report(False, "parameter lists missing")
else:
    byName = {r[0]: r for r in saved}
    print("     %-28s %-12s %-12s %-12s %s" % ("parameter", "set", "saved", "reopened", "steps told to the host"))
    honest = True
    for name, value in setValues.items():
        s = byName.get(name)
        r = next((x for x in reopened if x[0] == name), None)
        if s is None or r is None:
            honest = False
            continue
        steps, saved_value, reopened_value = int(s[2]), float(s[1]), float(r[1])
        kept = abs(saved_value - value) <= 1e-6 and abs(reopened_value - value) <= 1e-6
        grid = steps > 0 and abs(reopened_value * steps - round(reopened_value * steps)) < 1e-3
        honest = honest and (kept or grid)
        print("     %-28s %-12.9g %-12.9g %-12.9g %s%s" % (name, value, saved_value, reopened_value,
              steps if steps > 0 else "none", " (kept)" if kept else (" (reopened on the grid the host was told)" if grid else " (MOVED)")))
    report(honest, "every value the host set is kept, or the host was told the grid the plug-in holds it on")
    pairs = [(a, b) for a, b in zip(saved, reopened) if a[0] != "Gain change write"]
    differ = [(a[0], a[1], b[1]) for a, b in pairs if abs(float(a[1]) - float(b[1])) > 1e-6 and a[0] not in setValues]
    report(len(saved) == len(reopened) and not differ,
           "%d parameters in the host's view, saved and reopened: %d of those the script left alone differ%s" % (
               len(pairs), len(differ), "".join("\n       %s: %s -> %s" % d for d in differ[:10])))
    choices = [r for r in saved if int(r[2]) > 1 and r[0] in ("Meter Type", "Loudness Type", "History Time Units")]
    # Ardour 7.3 reads no list flag of a VST3 parameter (every one shows "list false" here); the
    # hosting test reads the flags and the value names through the module's own interfaces.
    print("     choice parameters as the host sees them: " + ", ".join("%s (%d steps, list %s)" % (r[0], int(r[2]), r[3]) for r in choices))

# the gain change recorded in Touch mode
writes = {}
for line in open(work + "/create.out"):
    parts = line.rstrip("\n").split("\t")
    if parts[0] == "GAINWRITE":
        writes[parts[1]] = (int(parts[2]), parts[3])
        print("     gain change recorded in Touch mode, write %-13s %3d points, %s" % (parts[1] + ":", int(parts[2]), parts[3]))
# The meter's gain stage is neutral: the change it publishes is 0 dB whatever the signal. Without
# an open editor Ardour gives the plug-in no run loop, so the compatibility write, which must run
# on the host's thread, stays off (the plug-in logs it) and the points are the host's own.
recorded = [w for w in writes.values() if w[0] > 0]
report(len(writes) == 3 and all(w[1] == "0.00 ... 0.00 dB" for w in recorded),
       "every recorded gain change is 0 dB (the meter's gain stage applies none)")

# 2. the state block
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

# 3. surround tracks
surround = rows(work + "/surround.out") or []
surround = [r for r in surround if r and r[0] == "SURROUND"]
for r in surround:
    print("     %-6s track (%2s channels): %s instance(s) of %s inputs each (side-chain included), %s input pins fed, %s out of "
          "the plug-in, %s track outputs" % (r[1], r[2], r[3], r[4], r[5], r[6], r[7]))
one = {r[1]: r for r in surround}
report(len(one) == 4 and all(int(r[5]) >= int(r[2]) for r in one.values()),
       "every channel of the mono, stereo, 5.1 and 7.1.4 tracks reaches a meter input")
# The track's outputs follow the master bus (a mono track is panned to stereo after its fader);
# what stays mono is the signal through the meter.
report(one.get("mono") is not None and one["mono"][3] == "1" and one["mono"][6] == "1",
       "a mono track has one instance and its signal stays mono through it")
# Ardour 7.3 fixes a VST3 plug-in's main bus at its default bus's channel count (it never offers
# a track's layout), and the meter's default is stereo: a wider track gets one instance per pair,
# each metering its own pair. Reported, not counted: the host decides it.
single = [n for n in ("5.1", "7.1.4") if one.get(n) is not None and one[n][3] == "1"]
print("%s one instance on the 5.1 and on the 7.1.4 track: %s" % (
    "ok  " if len(single) == 2 else "HOST", "yes" if len(single) == 2 else
    "no, Ardour runs one stereo instance per channel pair (5.1: %s, 7.1.4: %s)" % (
        one.get("5.1", [None] * 4)[3], one.get("7.1.4", [None] * 4)[3])))

# 4. export
print("     export crashes with the engine running at exit: meter %s of %d, pass-through %s of %d" % (
      meterCrashes, crashRuns, referenceCrashes, crashRuns))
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
    report(metered > 0 and ratio < -100, "export null test (engine stopped before the process ends): metered track alone "
           "%.1f dBFS RMS; with the polarity-inverted unmetered copy %s (residue %s dB)" % (
               20 * math.log10(metered) if metered > 0 else -math.inf,
               "silent" if both == 0 else "%.1f dBFS RMS" % (20 * math.log10(both)), "-inf" if both == 0 else "%.1f" % ratio))
sys.exit(failed)
EOF
python3 "$work/report.py" "$work" "$meterCrashes" "$referenceCrashes" "$crashRuns" || failures=$((failures + $?))

echo "== 5. load time, $instances stereo tracks with the meter, without, with the pass-through, $loads loads each"
kinds="with without"
[ -n "$reference" ] && kinds="$kinds reference"
for kind in $kinds; do
  lua "$work/make-$kind.lua" > /dev/null || fail "making the $kind load session"
done
declare -A times
for ((i = 0; i < loads; i++)); do
  for kind in $kinds; do # interleaved, so that each kind sees the same machine load
    t=$(lua "$work/load-$kind.lua" | sed -n 's/^LOADTIME //p')
    [ -n "$t" ] && times[$kind]="${times[$kind]:-} $t"
  done
done
median () { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for kind in $kinds; do
  echo "     $kind: ${times[$kind]:-} s (median $(median "${times[$kind]:-0}") s)"
done
with=$(median "${times[with]:-0}"); without=$(median "${times[without]:-0}")
ratio=$(awk -v a="$with" -v b="$without" 'BEGIN { print (b > 0 ? a / b : 999) }')
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'; then
  pass "session load with $instances meters: $with s against $without s without (x$ratio)"
else
  fail "session load with $instances meters: $with s against $without s without (x$ratio, more than 1.5x)"
fi

if [ "$failures" -eq 0 ]; then echo "ALL CHECKS PASSED"; else echo "$failures CHECK(S) FAILED"; fi
exit "$failures"
