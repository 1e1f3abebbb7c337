#!/usr/bin/env bash
# The VST3 plug-in in a real host session, headless: Debian's Ardour 7 (`ardour7-lua`, the
# Dummy backend, 48 kHz, 1024-sample periods) in a private HOME. A developer's check, not
# part of the test suite. Ardour's Lua API addresses a plug-in's parameters by port index (the
# plug-in's parameter list, output ports such as "Gain reduction" included):
#   1. a session with a stereo track carrying the meter and a second track without it, fed the
#      same pink noise, the second polarity-inverted; parameters set off their grid points, each
#      with the step count the host was told; the gain change as the host sees it: the host sets
#      the control to +21 dB, the transport rolls and the control is read while it does. Write
#      native, the plug-in's value (0 dB: the meter's gain stage applies none) must reach the
#      control; disabled, the control must keep the host's +21 dB. Compatibility is reported:
#      with no editor open Ardour gives the plug-in no run loop, and that write, which runs on
#      the host's thread, stays off. (Headless Ardour records no automation, so what reaches
#      the control is what is checked.)
#   2. save, reopen: every parameter as the host sees it, and the plug-in's state block in the
#      session file, compared with what was saved;
#   3. the meter on a mono, a stereo, a 5.1 and a 7.1.4 track: Ardour's pin maps (every track
#      channel feeds exactly one plug-in input pin, and that pin's output returns to the same
#      channel), and a steady sine fed into one channel at a time, read on the track's
#      per-channel meter before and after the plug-in: it must come out of its own channel only,
#      at its level within 0.1 dB;
#   4. export, interleaved rounds of the same session form with the meter, with the
#      pass-through plug-in and with no plug-in: a track and its polarity-inverted unmetered
#      copy, one channel inverted per export (a null test of that channel, the level on the
#      other), the engine stopped before the process ends. Every run that does not end cleanly
#      is listed with its signal and the crashing thread's frames (from its core file, by gdb).
#      Ardour 7.3 crashes in its own exports with no plug-in at all, so the check fails when the
#      meter's rate of failed runs is above the no-plug-in rate by more than chance (one-sided
#      Fisher exact test, p < 0.01), when a crash's frames pass through the meter, or when a
#      clean export does not null;
#   5. load time of a session of N metered stereo tracks against the same session without the
#      meters and with the pass-through plug-in, each loaded in a fresh process, in interleaved
#      rounds (the order rotated per round): the median over rounds of the per-round ratio.
#
#   tools/ardour_session_check.sh [VST3 bundle] [--reference <pass-through bundle>]
#                                 [--instances N] [--loads R] [--export-rounds K] [--keep]
#
# Rounds default to QIV_ARDOUR_LOAD_ROUNDS (7) and QIV_ARDOUR_EXPORT_ROUNDS (12); about ten
# minutes in all. QIV_ARDOUR_NATIVE_WRITE_MODE=0 runs the native gain-change pass with the
# write disabled: the gain-change check must then fail (a check of the check).
# The pass-through plug-in is bench/'s QivPassThrough (configure with -DQIV_BUILD_BENCH=ON).
# Needs `ardour` (Debian), gdb and python3. Prints what each step measured and one line per
# check, then "ALL CHECKS PASSED" or the failures; the exit status is the number of failed checks.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=""
reference=""
instances=16
loads=${QIV_ARDOUR_LOAD_ROUNDS:-7}
exportRounds=${QIV_ARDOUR_EXPORT_ROUNDS:-12}
nativeWriteMode=${QIV_ARDOUR_NATIVE_WRITE_MODE:-1}
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --reference) reference=$2; shift 2 ;;
    --instances) instances=$2; shift 2 ;;
    --loads) loads=$2; shift 2 ;;
    --export-rounds) exportRounds=$2; shift 2 ;;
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
command -v gdb >/dev/null || { echo "gdb not found (apt-get install gdb): it reads the crashes' frames"; exit 100; }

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
-- The Dummy backend's capture ports carry the device's generated signal ("Pink Noise" unless
-- another is named).
function start_engine (signal)
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  backend:set_device_name (signal or "Pink Noise")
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

-- The gain change as the host sees it: the host sets the control (normalised over -35 ... +35 dB)
-- first, then the transport rolls and the control is read every 250 ms while it does.
local gainPort = param_of (proc, "Gain change write").port
local function follow (mode, label)
  set_param (proc, "Gain Change Write Mode", mode / 2)
  sleep_ms (100)
  assert (ARDOUR.LuaAPI.set_processor_param (proc, gainPort, (21 + 35) / 70), "cannot set the gain change")
  sleep_ms (300)
  local read = function () return string.format ("%.6f", ARDOUR.LuaAPI.get_processor_param (proc, gainPort, true)) end
  local before, rolling = read (), {}
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  for i = 1, 8 do sleep_ms (250); rolling[i] = read () end
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep_ms (500)
  Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  sleep_ms (300)
  print (string.format ("GAINWRITE\t%s\t%d\t%s\t%s", label, mode, before, table.concat (rolling, ",")))
end
follow (0, "disabled")
follow ($nativeWriteMode, "native")
follow (2, "compatibility")

print ("latency Meter " .. meter:signal_latency () .. " Reference " .. reference:signal_latency ())
write_params (proc, WORK .. "/params-saved.txt")
Session:save_state ("", false, false, false, false, false)
meter, reference, proc = nil, nil, nil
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

# 3. surround tracks: Ardour's pin maps, then a signal in one channel at a time, read on the
# track's meter at its input and after its fader (before the panner: one reading per channel).
# The two readings come from different half seconds: the feed is a steady sine, whose peak over
# half a second is the same in both, so a level change of a fraction of a dB is seen.
cat > "$work/surround.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ("Sine Wave")
assert (create_session (WORK .. "/surround", "surround", 48000))
-- The same layouts with the pass-through plug-in (named "<layout>/pass-through"), beside the meter.
local layouts = { { "mono", 1 }, { "stereo", 2 }, { "5.1", 6 }, { "7.1.4", 12 } }
if "$REFERENCE_NAME" ~= "" then
  for i = 1, 4 do layouts[#layouts + 1] = { layouts[i][1] .. "/pass-through", layouts[i][2], "$REFERENCE_NAME" } end
end
local tracks = {}
for _, l in ipairs (layouts) do tracks[#tracks + 1] = new_tracks (1, l[1], l[2]):front () end
sleep_ms (1000)
local audio = ARDOUR.DataType ("audio")
-- The highest peak of each channel over half a second (dBFS).
local function levels (track, channels)
  track:peak_meter ():reset_max ()
  sleep_ms (500)
  local list = {}
  for c = 0, channels - 1 do
    list[#list + 1] = string.format ("%.2f", track:peak_meter ():meter_level (c, ARDOUR.MeterType.MeterMaxPeak))
  end
  return table.concat (list, ",")
end
for i, t in ipairs (tracks) do
  local name, channels = layouts[i][1], layouts[i][2]
  feed (t, channels)
  local pi = add_plugin (t, layouts[i][3]):to_insert ()
  local pins = 0 -- plug-in input pins the track's channels reach, over all instances
  for n = 0, pi:get_count () - 1 do pins = pins + pi:input_map (n):n_total () end
  print (string.format ("SURROUND\t%s\t%d\t%d\t%d\t%d\t%d\t%d", name, channels, pi:get_count (),
    pi:natural_input_streams ():n_audio (), pins, pi:output_streams ():n_audio (), t:output ():n_ports ():n_audio ()))
  -- Every pin of every instance with the track channel it is mapped to (none: -1).
  for n = 0, pi:get_count () - 1 do
    for _, side in ipairs ({ { "in", pi:input_map (n), pi:natural_input_streams () },
                             { "out", pi:output_map (n), pi:natural_output_streams () } }) do
      for pin = 0, side[3]:n_audio () - 1 do
        local channel = side[2]:get (audio, pin, true)
        channel = channel > 65535 and -1 or channel
        print (string.format ("SURMAP\t%s\t%d\t%s\t%d\t%d", name, n, side[1], pin, channel))
      end
    end
  end
  for k = 0, channels - 1 do
    t:input ():disconnect_all (nil)
    t:input ():audio (k):connect ("system:capture_1")
    t:set_meter_point (ARDOUR.MeterPoint.MeterInput, false)
    local input = levels (t, channels)
    t:set_meter_point (ARDOUR.MeterPoint.MeterPostFader, false)
    print (string.format ("SURFEED\t%s\t%d\t%s\t%s", name, k, input, levels (t, channels)))
  end
end
Session:save_state ("", false, false, false, false, false)
tracks = nil
finish ()
EOF

# 4. export: one session form per kind (a track with the meter, with the pass-through plug-in or
# with none, beside its unmetered copy), each run in a process of its own
cat > "$work/make-export.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (create_session (WORK .. "/export-" .. arg[1], "x", 48000))
local a = new_tracks (1, "A"):front ()
local b = new_tracks (1, "B"):front ()
sleep_ms (1000)
feed (a); feed (b)
if arg[2] ~= "" then add_plugin (a, arg[2]) end
sleep_ms (500) -- the monitoring choice reaches the tracks in a process cycle: saved after it
Session:save_state ("", false, false, false, false, false)
a, b = nil, nil
finish ()
EOF
# The copy polarity-inverted on one channel: that channel of the export nulls when the plug-in
# leaves the audio as it is, the other carries the level.
cat > "$work/export-run.lua" <<EOF
WORK = "$work"
dofile (WORK .. "/common.lua")
start_engine ()
assert (load_session (WORK .. "/export-" .. arg[1], "x"), "cannot open the session")
Session:route_by_name ("B"):phase_control ():set_phase_invert (tonumber (arg[3]), true)
sleep_ms (200)
export (arg[2])
print ("EXPORTED")
stop_and_exit ()
EOF
# The crashing thread's frames from a core file: function and library of each.
cat > "$work/frames.py" <<'EOF'
import gdb
gdb.selected_thread().switch()
frame, count = gdb.newest_frame(), 0
while frame is not None and count < 40:
    print("FRAME\t%s\t%s" % (frame.name() or "??", (gdb.solib_name(frame.pc()) or "luasession").rsplit("/", 1)[-1]))
    count += 1
    try:
        frame = frame.older()
    except gdb.error:
        break
EOF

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
sleep_ms (500) -- the monitoring choice reaches the tracks in a process cycle: saved after it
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
echo "== 4. export, $exportRounds interleaved rounds: with the meter, with the pass-through plug-in, with no plug-in"
exportKinds="meter none"
[ -n "$reference" ] && exportKinds="meter reference none"
for kind in $exportKinds; do
  plugin=$(case $kind in meter) echo "Qiv Loudness Meter" ;; reference) echo "$REFERENCE_NAME" ;; esac)
  lua "$work/make-export.lua" "$kind" "$plugin" > /dev/null || fail "making the $kind export session"
done
declare -A cleanExports
: > "$work/export-runs.txt"
for ((r = 0; r < exportRounds; r++)); do
  line="     round $r:"
  for kind in $exportKinds; do
    channel=$(( ${cleanExports[$kind]:-0} % 2 )) # the channels take turns among the clean exports
    run="$kind-$r"
    dir="$work/runs/$run"
    mkdir -p "$dir"
    { (cd "$dir" && ulimit -c unlimited && exec timeout -k 10 120 ardour7-lua "$work/export-run.lua" "$kind" "$run" "$channel") \
        > "$dir/stdout" 2> "$dir/stderr"; } 2> /dev/null # the shell's own "Aborted" line
    rc=$?
    if [ $rc -eq 0 ] && grep -q '^EXPORTED' "$dir/stdout"; then
      outcome=clean
      cleanExports[$kind]=$(( ${cleanExports[$kind]:-0} + 1 ))
    elif [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
      outcome=hung
    elif [ $rc -gt 128 ]; then
      outcome="SIG$(kill -l $((rc - 128)))"
    else
      outcome="exit-$rc"
    fi
    for core in "$dir"/core*; do
      [ -f "$core" ] || continue
      timeout 300 gdb -batch -nx -q -ex "python exec(open('$work/frames.py').read())" /usr/lib/ardour7/luasession "$core" \
        2>/dev/null | grep '^FRAME' > "$dir/frames"
      rm -f "$core"
    done
    printf '%s\t%d\t%d\t%s\n' "$kind" "$r" "$channel" "$outcome" >> "$work/export-runs.txt"
    line="$line $kind $outcome,"
  done
  echo "${line%,}"
done

echo "== 5. load time, $instances stereo tracks with the meter, without, with the pass-through, $loads interleaved rounds"
kinds=(with without)
[ -n "$reference" ] && kinds+=(reference)
for kind in "${kinds[@]}"; do
  lua "$work/make-$kind.lua" > /dev/null || fail "making the $kind load session"
done
: > "$work/load-times.txt"
for ((i = 0; i < loads; i++)); do
  for ((j = 0; j < ${#kinds[@]}; j++)); do # interleaved, the order rotated per round
    kind=${kinds[$(( (i + j) % ${#kinds[@]} ))]}
    t=$(lua "$work/load-$kind.lua" | sed -n 's/^LOADTIME //p')
    printf '%d\t%s\t%s\n' "$i" "$kind" "${t:--}" >> "$work/load-times.txt"
  done
done

cat > "$work/report.py" <<'EOF'
import re, struct, sys, math, glob, os, statistics
work = sys.argv[1]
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

# the gain change as the host sees it (normalised over -35 ... +35 dB): the host's +21 dB, then
# the readings while the transport rolls
def db(value):
    return float(value) * 70 - 35
writes = {}
for line in open(work + "/create.out"):
    parts = line.rstrip("\n").split("\t")
    if parts[0] == "GAINWRITE" and len(parts) == 5:
        writes[parts[1]] = (int(parts[2]), db(parts[3]), [db(v) for v in parts[4].split(",")])
        print("     gain change write %-14s (mode %s): host set %+.2f dB; rolling: %s dB" % (
            parts[1], parts[2], db(parts[3]), " ".join("%+.2f" % db(v) for v in parts[4].split(","))))
near = lambda a, b: abs(a - b) <= 0.02
native, disabled = writes.get("native"), writes.get("disabled")
# The meter's gain stage applies none: the value it publishes is 0 dB.
report(native is not None and near(native[1], 21) and near(native[2][-1], 0),
       "write native: the host's control moves from the +21 dB it set to the plug-in's 0 dB while the transport rolls")
report(disabled is not None and near(disabled[1], 21) and all(near(v, 21) for v in disabled[2]),
       "write disabled: the host's control keeps the +21 dB it set while the transport rolls")
compatibility = writes.get("compatibility")
if compatibility is not None:
    # Without an open editor Ardour gives the plug-in no run loop; the compatibility write, which
    # must run on the host's thread, stays off (the plug-in logs it).
    print("HOST write compatibility: the control %s (Ardour gives a plug-in without an editor no run loop)" % (
        "reached the plug-in's 0 dB" if near(compatibility[2][-1], 0) else "kept the host's value"))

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
summary = [r for r in surround if r and r[0] == "SURROUND" and "/" not in r[1]]
for r in summary:
    print("     %-6s track (%2s channels): %s instance(s) of %s inputs each (side-chain included), %s input pins fed, %s out of "
          "the plug-in, %s track outputs" % (r[1], r[2], r[3], r[4], r[5], r[6], r[7]))
one = {r[1]: r for r in summary}
# Ardour's pin maps: every track channel feeds exactly one input pin of one instance, and that
# pin's output returns to the same channel.
maps = {}
for r in surround:
    if r and r[0] == "SURMAP" and int(r[5]) >= 0:
        maps.setdefault((r[1], r[3]), {}).setdefault(int(r[5]), []).append((int(r[2]), int(r[4])))
mapFaults = []
for name, r in one.items():
    ins, outs = maps.get((name, "in"), {}), maps.get((name, "out"), {})
    for c in range(int(r[2])):
        if len(ins.get(c, [])) != 1 or outs.get(c) != ins.get(c):
            mapFaults.append("%s channel %d: into %s, out of %s (instance, pin)" % (name, c, ins.get(c, []), outs.get(c, [])))
    mapFaults += ["%s: a pin is mapped to channel %d of %s" % (name, c, r[2]) for c in set(ins) | set(outs) if c >= int(r[2])]
report(len(one) == 4 and not mapFaults, "Ardour's pin maps: every channel of the mono, stereo, 5.1 and 7.1.4 tracks feeds "
       "exactly one meter input pin, whose output returns to that channel%s" % "".join("\n       " + f for f in mapFaults[:12]))
# A sine in one channel at a time (the highest peak over half a second at the track's input and
# after its fader): it must come out of its own channel only, at its level.
def feed_faults(rows):
    faults, fed = [], {}
    for r in rows:
        k, before, after = int(r[2]), [float(v) for v in r[3].split(",")], [float(v) for v in r[4].split(",")]
        fed[r[1]] = fed.get(r[1], 0) + 1
        alone = lambda levels: levels[k] > -60 and all(v <= -90 for c, v in enumerate(levels) if c != k)
        if not alone(before):
            faults.append("%s channel %d: the feed is not in that channel alone: %s" % (r[1], k, r[3]))
        elif not alone(after) or abs(after[k] - before[k]) > 0.1:
            faults.append("%s channel %d (%.1f dBFS in) comes out as %s" % (r[1], k, before[k], r[4]))
    return faults, fed
feeds = [r for r in surround if r and r[0] == "SURFEED" and "/" not in r[1]]
feedFaults, fed = feed_faults(feeds)
report(len(one) == 4 and all(fed.get(n) == int(r[2]) for n, r in one.items()) and not feedFaults,
       "a signal in one channel at a time comes out of that channel only, within 0.1 dB of its peak in (%d channels fed)%s" % (
           len(feeds), "".join("\n       " + f for f in feedFaults[:12])))
referenceFeeds = [r for r in surround if r and r[0] == "SURFEED" and "/" in r[1]]
if referenceFeeds:
    faults, _ = feed_faults(referenceFeeds)
    print("     the same with the pass-through plug-in, %d channels fed: %s" % (
        len(referenceFeeds), "".join("\n       " + f for f in faults[:12]) if faults else "each comes out of its own channel only"))
# The track's outputs follow the master bus (a mono track is panned to stereo after its fader);
# what stays mono is the path through the meter.
report(one.get("mono") is not None and one["mono"][3] == "1" and one["mono"][6] == "1",
       "a mono track has one instance, with one output into the track")
# Ardour 7.3 fixes a VST3 plug-in's main bus at its default bus's channel count (it never offers
# a track's layout), and the meter's default is stereo: a wider track gets one instance per pair,
# each metering its own pair. Reported, not counted: the host decides it.
single = [n for n in ("5.1", "7.1.4") if one.get(n) is not None and one[n][3] == "1"]
print("%s one instance on the 5.1 and on the 7.1.4 track: %s" % (
    "ok  " if len(single) == 2 else "HOST", "yes" if len(single) == 2 else
    "no, Ardour runs one stereo instance per channel pair (5.1: %s, 7.1.4: %s)" % (
        one.get("5.1", [None] * 4)[3], one.get("7.1.4", [None] * 4)[3])))

# 4. export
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
    return channels, values
def channel_rms(name):
    files = glob.glob(work + "/out/" + name + "/*.wav")
    if not files:
        return None
    channels, v = read_wav(files[0])
    return [math.sqrt(sum(x * x for x in v[c::channels]) / max(1, len(v) // channels)) for c in range(channels)]
def dbfs(x):
    return 20 * math.log10(x) if x > 0 else -math.inf
def noise_line(line):
    return not line.strip() or any(n in line for n in ("Ignored format", "Falling back", "Butler drops", "call-slot",
                                                        "call slot", "dumped core"))

runs = rows(work + "/export-runs.txt") or []
kinds = [k for k in ("meter", "reference", "none") if any(r[0] == k for r in runs)]
label = {"meter": "the meter", "reference": "the pass-through", "none": "no plug-in"}
tally = {k: {"runs": 0, "failed": 0} for k in kinds}
crashes, nulls = [], {k: [] for k in kinds}
for kind, rnd, channel, outcome in runs:
    t = tally[kind]
    t["runs"] += 1
    run = "%s-%s" % (kind, rnd)
    if outcome == "clean":
        nulls[kind].append((run, int(channel), channel_rms(run)))
        continue
    t["failed"] += 1
    frames = [l.rstrip("\n").split("\t")[1:] for l in open(work + "/runs/%s/frames" % run)] \
        if os.path.exists(work + "/runs/%s/frames" % run) else []
    try:
        said = [l.strip() for l in open(work + "/runs/%s/stderr" % run, errors="replace") if not noise_line(l)]
    except OSError:
        said = []
    crashes.append((run, outcome, frames, said[-1] if said else ""))

print("     export runs: %s" % "; ".join("%s %d of %d did not end cleanly" % (label[k], tally[k]["failed"], tally[k]["runs"])
                                          for k in kinds))
# A failed run: a signal (the frames of its crashing thread, innermost first, from its core file),
# a hang or an error exit; with what the process last said on stderr.
for run, outcome, frames, said in crashes:
    shown = [f for f in frames if f[0] not in ("__pthread_kill_implementation", "__pthread_kill_internal", "__GI_raise",
                                               "raise", "__GI_abort", "abort", "__libc_message", "malloc_printerr")][:8]
    print("     %-14s %-8s %s%s" % (run, outcome, " <- ".join("%s [%s]" % (f[0], f[1]) for f in shown) or "(no frames)",
                                    ("\n" + " " * 29 + "stderr: " + said[:160]) if said else ""))

# One-sided Fisher exact test: the chance, with the same total of failed runs, that the meter's
# runs hold this many failures or more if the meter and no plug-in fail alike.
def fisher_greater(a, n, b, m):
    total, failures = n + m, a + b
    if n == 0 or m == 0:
        return 1.0
    return sum(math.comb(failures, x) * math.comb(total - failures, n - x)
               for x in range(a, min(failures, n) + 1)) / math.comb(total, n)
if "meter" in tally and "none" in tally:
    m, z = tally["meter"], tally["none"]
    p = fisher_greater(m["failed"], m["runs"], z["failed"], z["runs"])
    if "reference" in tally:
        r = tally["reference"]
        print("     the pass-through against no plug-in: %d of %d against %d of %d, one-sided Fisher exact p = %.3g" % (
              r["failed"], r["runs"], z["failed"], z["runs"], fisher_greater(r["failed"], r["runs"], z["failed"], z["runs"])))
    report(m["runs"] > 0 and p >= 0.01, "the meter's exports fail no more often than with no plug-in beyond chance: %d of %d "
           "against %d of %d, one-sided Fisher exact p = %.3g (fails below 0.01)" % (m["failed"], m["runs"], z["failed"], z["runs"], p))
through = [c[0] for c in crashes if any(f[1] == "Qiv Loudness Meter.so" for f in c[2])]
unread = [c[0] for c in crashes if c[1].startswith("SIG") and not c[2]]
report(not through, "no crashing thread passes through the meter (frames in Qiv Loudness Meter.so)%s%s" % (
       ": " + ", ".join(through) if through else "",
       "; no frames read for " + ", ".join(unread) + " (no core file)" if unread else ""))
# Every clean export nulls on the channel its copy inverts; the other channel carries the level.
for kind in kinds:
    faults, worst, levels, tested = [], -math.inf, [], set()
    for run, channel, rms in nulls[kind]:
        if rms is None or len(rms) != 2:
            faults.append("%s: no stereo export" % run)
            continue
        level, residue = rms[1 - channel], dbfs(rms[channel]) - dbfs(rms[1 - channel]) if rms[1 - channel] > 0 else math.inf
        levels.append(dbfs(level))
        worst = max(worst, residue)
        tested.add(channel)
        if not (dbfs(level) > -60 and residue < -100):
            faults.append("%s: %s channel residue %.1f dB against %.1f dBFS" % (run, "LR"[channel], residue, dbfs(level)))
    report(not faults and tested == {0, 1}, "export null test with %s: %d clean exports, both channels nulled (%s), residue "
           "at most %s dB against the summed channel's %s dBFS RMS%s" % (
               label[kind], len(nulls[kind]), "".join(sorted("LR"[c] for c in tested)) or "none",
               "-inf" if worst == -math.inf else "%.1f" % worst,
               "%.1f" % statistics.median(levels) if levels else "-", "".join("\n       " + f for f in faults[:8])))

# 5. load time: per round, each kind loaded in a fresh process, the order rotated per round
times = {}
for r in rows(work + "/load-times.txt") or []:
    if r[2] != "-":
        times.setdefault(int(r[0]), {})[r[1]] = float(r[2])
for kind in ("with", "without", "reference"):
    column = [times[i][kind] for i in sorted(times) if kind in times[i]]
    if column:
        print("     %-9s %s s (median %.3f s)" % (kind + ":", " ".join("%.3f" % t for t in column), statistics.median(column)))
def paired(a, b):
    ratios = [times[i][a] / times[i][b] for i in sorted(times) if a in times[i] and b in times[i] and times[i][b] > 0]
    return (statistics.median(ratios), ratios) if ratios else (None, [])
for a, b in (("reference", "without"), ("with", "reference")):
    med, ratios = paired(a, b)
    if med is not None:
        print("     %s against %s, per round: %s (median x%.3f)" % (a, b, " ".join("x%.3f" % x for x in ratios), med))
med, ratios = paired("with", "without")
report(med is not None and len(ratios) >= 3 and med <= 1.5,
       "session load with the meters against without, median of %d paired rounds: %s (at most x1.5; per round %s)" % (
           len(ratios), "x%.3f" % med if med is not None else "-", " ".join("x%.3f" % x for x in ratios)))
sys.exit(failed)
EOF
echo "== results"
python3 "$work/report.py" "$work" || failures=$((failures + $?))

if [ "$failures" -eq 0 ]; then echo "ALL CHECKS PASSED"; else echo "$failures CHECK(S) FAILED"; fi
exit "$failures"
