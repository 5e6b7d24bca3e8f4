# The runner of scripts/test-ioc, sourced inside the IOC's network namespace: run_stages starts
# the demo IOC of the built copy with its st.cmd and runs the cases of tests/ioc/cases, then does
# the same with the site's IOC and tests/ioc/site_cases (the files describe their format and
# steps), and reports each case. It returns non-zero when a case failed.

default_deadline=30
deadline=$default_deadline
ca_timeout=5
# The largest picture the image step computes (in bash) to compare.
largest_image=4096
# Debian's Python, which has python3-numpy and python3-h5py, and what the steps run with it.
python=/usr/bin/python3
frames_py=$source/tests/ioc/frames.py
# Seconds between the EPICS epoch (1990) and the POSIX one (1970), which PV Access uses.
epics_epoch=631152000

# The stage: the top of the built copy, the boot directory (relative to it) the IOC runs in, the
# directory of the test's own files (logs, the IOC's input, the files the IOC writes for it).
TOP=
WORK=
boot=
work=
# The IOC: its process, the shell input it reads, its output, how often it has been started.
ioc_pid=
ioc_in=
ioc_log=
starts=0

# The case being run: what went wrong in it, the figures it reports, the fragments of the IOC's
# output that nolog passes over (allow).
failure=
figures=()
allowed=()

fail() {
    failure="$*"
    return 1
}

figure() { figures+=("$*"); }

# --- Channel Access ----------------------------------------------------------------------------

declare -A char_array=()

# Whether a PV is an array of chars, which caget and caput then treat as a string.
is_char_array() {
    local pv=$1
    if [ -z "${char_array[$pv]:-}" ]; then
        local info
        info=$(cainfo -w "$ca_timeout" "$pv" 2>&1) || true
        if [[ $info == *"DBF_CHAR"* && $info != *"Element count:    1"$'\n'* ]]; then
            char_array[$pv]=yes
        else
            char_array[$pv]=no
        fi
    fi
    [ "${char_array[$pv]}" = yes ]
}

# The value of a PV as caget -t prints it.
value_of() {
    local pv=$1 flags=(-t -w "$ca_timeout")
    is_char_array "$pv" && flags+=(-S)
    caget "${flags[@]}" "$pv" 2>&1
}

# caput -c of one value: the put completes, so the record has processed before the next step
# (a put without completion may still wait for the record when the next one goes out).
ca_put() {
    local pv=$1 value=$2 flags=(-c -t -w "$deadline") out
    is_char_array "$pv" && flags+=(-S)
    out=$(caput "${flags[@]}" "$pv" "$value" 2>&1) || fail "caput -c $pv $value: $out"
    [[ $out != *"failed"* && $out != *"invalid"* && $out != *"timed out"* ]] ||
        fail "caput -c $pv $value: $out"
}

# Waits until test VALUE holds for the PV's value, re-checked at each monitor event.
await() {
    local pv=$1 test=$2 want=$3 line current monitor monitor_pid
    coproc monitor { exec camonitor -t n -w "$ca_timeout" "$pv" 2>&1; }
    monitor_pid=$monitor_PID
    local end=$((SECONDS + deadline)) status=1
    while :; do
        current=$(value_of "$pv")
        if "$test" "$current" "$want"; then
            status=0
            break
        fi
        [ "$SECONDS" -lt "$end" ] || break
        IFS= read -r -t "$((end - SECONDS))" line <&"${monitor[0]}" || break
    done
    kill "$monitor_pid" 2>/dev/null || true
    wait "$monitor_pid" 2>/dev/null || true
    [ "$status" -eq 0 ] || fail "$pv is \"$current\" after ${deadline} s, not $test \"$want\""
}

number_pattern='^[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$'

# Equal as text, or as numbers when both are numbers (caget prints 5529600 as 5.5296e+06).
equals() {
    [ "$1" = "$2" ] && return 0
    [[ $1 =~ $number_pattern && $2 =~ $number_pattern ]] &&
        awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 == b + 0) }'
}
at_least() {
    [[ $1 =~ $number_pattern ]] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'
}

# --- The simulator's picture -------------------------------------------------------------------

# The pixel of picture n at sensor column x, row y (sim/tvxSim.h), into $pixel: the picture
# number in row 0, columns 0 to 2, twelve bits a column; elsewhere (13 x + 31 y + x y) & 0xFFF.
sensor_pixel() {
    local x=$1 y=$2 n=$3
    if [ "$y" -eq 0 ] && [ "$x" -lt 3 ]; then
        pixel=$(((n >> (12 * x)) & 0xFFF))
    else
        pixel=$(((13 * x + 31 * y + x * y) & 0xFFF))
    fi
}

# An integer cast to a data type as a C cast does it, into $cast.
cast_to() {
    local value=$1
    case "$2" in
        Int8) value=$((value & 0xFF)); [ "$value" -lt 128 ] || value=$((value - 256)) ;;
        UInt8) value=$((value & 0xFF)) ;;
        Int16) value=$((value & 0xFFFF)); [ "$value" -lt 32768 ] || value=$((value - 65536)) ;;
        UInt16) value=$((value & 0xFFFF)) ;;
    esac
    cast=$value
}

# The values image1:ArrayData must hold, into $expected, for the camera's region, binning,
# mirroring and data type: each published pixel is the sum, in the output type, of its binned
# sensor pixels, each cast to the output type; the array plug-in holds them as Int16, shown
# unsigned (FTVL USHORT).
expected_image() {
    local p=$1 n=$2 width=$3 height=$4
    local minx miny binx biny revx revy type
    minx=$(value_of "${p}cam1:MinX_RBV")
    miny=$(value_of "${p}cam1:MinY_RBV")
    binx=$(value_of "${p}cam1:BinX_RBV")
    biny=$(value_of "${p}cam1:BinY_RBV")
    revx=$(value_of "${p}cam1:ReverseX_RBV")
    revy=$(value_of "${p}cam1:ReverseY_RBV")
    type=$(value_of "${p}cam1:DataType_RBV")
    local i j bx by kx ky sum pixel cast values=()
    for ((j = 0; j < height; ++j)); do
        by=$j
        [ "$revy" = No ] || by=$((height - 1 - j))
        for ((i = 0; i < width; ++i)); do
            bx=$i
            [ "$revx" = No ] || bx=$((width - 1 - i))
            sum=0
            for ((ky = 0; ky < biny; ++ky)); do
                for ((kx = 0; kx < binx; ++kx)); do
                    sensor_pixel $((minx + bx * binx + kx)) $((miny + by * biny + ky)) "$n"
                    cast_to "$pixel" "$type"
                    cast_to $((sum + cast)) "$type"
                    sum=$cast
                done
            done
            cast_to "$sum" Int16
            values+=($((cast & 0xFFFF)))
        done
    done
    expected="${values[*]}"
}

# The first count elements of an array PV, without the element count caget puts first.
array_of() {
    local pv=$1 count=$2 out
    out=$(caget -t -w "$ca_timeout" -# "$count" "$pv" 2>&1) || fail "caget $pv: $out"
    echo "${out#* }"
}

# --- Figures -----------------------------------------------------------------------------------

# Microseconds as milliseconds with a fraction.
ms() {
    local us=$1 sign=
    [ "$us" -ge 0 ] || { sign=-; us=$((-us)); }
    printf '%s%d.%03d' "$sign" $((us / 1000)) $((us % 1000))
}

# The wall time in microseconds of each of COUNT runs of a caput, into $times, sorted.
time_caputs() {
    local count=$1 i start end out
    shift
    times=()
    for ((i = 0; i < count; ++i)); do
        start=${EPOCHREALTIME/[.,]/}
        out=$(caput "$@" 2>&1) || fail "caput $*: $out" || return 1
        end=${EPOCHREALTIME/[.,]/}
        times+=($((10#$end - 10#$start)))
        [[ $out != *"failed"* && $out != *"timed out"* ]] || fail "caput $*: $out" || return 1
    done
    mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
}

# The value at FRACTION percent of the sorted $times (50: the median).
percentile() {
    local count=${#times[@]}
    echo "${times[$(((count - 1) * $1 / 100))]}"
}

# CPU time, in clock ticks, that the IOC process has used, its ended threads included.
ioc_cpu_ticks() {
    local stat
    stat=$(<"/proc/$ioc_pid/stat")
    read -r -a stat <<<"${stat##*) }"
    echo $((stat[11] + stat[12]))
}

# Milliseconds of one copy of a full frame between buffers that are not cached: copies back to
# back, or one every PERIOD_MS milliseconds.
frame_copy_ms() {
    "$TOP/tests/ioc/framecopy/O.$EPICS_HOST_ARCH/frameCopyTime" "$@"
}

# Waits, on one monitor and without a caget per event, until a PV's integer value is at least N;
# prints the value then, or fails after the deadline.
await_count() {
    local pv=$1 want=$2 name value monitor monitor_pid end=$((SECONDS + deadline)) status=1
    coproc monitor { exec camonitor -t n -w "$ca_timeout" "$pv" 2>&1; }
    monitor_pid=$monitor_PID
    while [ "$SECONDS" -lt "$end" ] && read -r -t "$((end - SECONDS))" name value <&"${monitor[0]}"; do
        if [[ $value =~ ^[0-9]+$ ]] && [ "$value" -ge "$want" ]; then
            status=0
            break
        fi
    done
    kill "$monitor_pid" 2>/dev/null || true
    wait "$monitor_pid" 2>/dev/null || true
    echo "$value"
    return "$status"
}

# --- Steps -------------------------------------------------------------------------------------

step_put() { ca_put "$1" "${*:2}"; }

putc_pid=
putc_out=
step_putc_start() {
    putc_out=$work/putc.out
    caput -c -t -w "$deadline" "$1" "${*:2}" >"$putc_out" 2>&1 &
    putc_pid=$!
}

step_putc_done() {
    [ -n "$putc_pid" ] || fail "no put with completion was started"
    local status=0
    wait "$putc_pid" || status=$?
    putc_pid=
    [ "$status" -eq 0 ] && ! grep -q -e "timed out" -e failed "$putc_out" ||
        fail "the put with completion did not complete: $(cat "$putc_out")"
}

step_get() {
    local value
    value=$(value_of "$1")
    equals "$value" "${*:2}" || fail "$1 is \"$value\", not \"${*:2}\""
}

step_wait() { await "$1" equals "${*:2}"; }

step_atleast() { await "$1" at_least "$2"; }

step_same() { await "$1" equals "$(value_of "$2")"; }

step_alarm() {
    local status severity
    status=$(value_of "$1.STAT")
    severity=$(value_of "$1.SEVR")
    [ "$status $severity" = "$2 $3" ] || fail "$1 has alarm $status $severity, not $2 $3"
}

step_choices() {
    local pv=$1 rbv=$2 choice
    shift 2
    for choice in "$@"; do
        ca_put "$pv" "$choice" && await "$rbv" equals "$choice" || return 1
    done
}

step_rejected() {
    local flags=(-t -w "$ca_timeout") out
    is_char_array "$1" && flags+=(-S)
    if out=$(caput "${flags[@]}" "$1" "${*:2}" 2>&1) && [[ $out != *"failed"* && $out != *"invalid"* ]]; then
        fail "caput $1 ${*:2} was taken: $out"
    fi
}

# The picture number the simulator stamps is the frame's place in its run: NumImagesCounter
# for the last frame of a run that lost none.
step_image() {
    local p=$1 width height n count expected actual
    await "${p}image1:UniqueId_RBV" equals "$(value_of "${p}cam1:UniqueId_RBV")" || return 1
    width=$(value_of "${p}image1:ArraySize0_RBV")
    height=$(value_of "${p}image1:ArraySize1_RBV")
    n=$(value_of "${p}cam1:NumImagesCounter_RBV")
    count=$((width * height))
    [ "$count" -le "$largest_image" ] ||
        fail "a $width x $height picture is more than the $largest_image pixels image checks"
    expected_image "$p" "$n" "$width" "$height"
    actual=$(array_of "${p}image1:ArrayData" "$count") || return 1
    [ "$actual" = "$expected" ] ||
        fail "picture $n, $width x $height: ArrayData is \"$actual\", not \"$expected\""
}

# The TIFF file of the last frame: 16-bit, the size and the pixels of image1:ArrayData.
step_tiff() {
    local p=$1 file width height dump bytes actual
    await "${p}TIFF1:UniqueId_RBV" equals "$(value_of "${p}image1:UniqueId_RBV")" || return 1
    step_get "${p}TIFF1:WriteStatus" "Write OK" || return 1
    file=$(value_of "${p}TIFF1:FullFileName_RBV")
    [ -f "$file" ] || fail "no file $file"
    width=$(value_of "${p}image1:ArraySize0_RBV")
    height=$(value_of "${p}image1:ArraySize1_RBV")
    dump=$(tiffinfo -d "$file" 2>/dev/null) || fail "tiffinfo cannot read $file"
    [[ $dump == *"Image Width: $width Image Length: $height"* && $dump == *"Bits/Sample: 16"* ]] ||
        fail "$file is not a 16-bit $width x $height TIFF: $dump"
    # The strip's bytes in hexadecimal, little-endian 16-bit pixels.
    read -r -a bytes <<<"$(sed -n '/^Strip/,$p' <<<"$dump" | grep -v '^Strip' | tr '\n' ' ')"
    local i values=()
    for ((i = 0; i + 1 < ${#bytes[@]}; i += 2)); do
        values+=($((16#${bytes[i + 1]}${bytes[i]})))
    done
    actual="${values[*]}"
    [ "$actual" = "$(array_of "${p}image1:ArrayData" $((width * height)))" ] ||
        fail "the pixels of $file differ from ArrayData: $actual"
}

declare -A marks=()

step_mark() { marks[$1]=$(value_of "$1"); }

step_rose() {
    [ -n "${marks[$1]:-}" ] || fail "$1 was not marked"
    await "$1" equals $((marks[$1] + $2))
}

# N single acquisitions with caput -c, each a new frame: UniqueId and ArrayCounter one more,
# and the array plug-in has that very frame, counted once.
step_singles() {
    local p=$1 count=$2 shot id counter plugin
    id=$(value_of "${p}cam1:UniqueId_RBV")
    counter=$(value_of "${p}cam1:ArrayCounter_RBV")
    plugin=$(value_of "${p}image1:ArrayCounter_RBV")
    ca_put "${p}cam1:ImageMode" Single || return 1
    for ((shot = 1; shot <= count; ++shot)); do
        ca_put "${p}cam1:Acquire" 1 &&
            await "${p}cam1:UniqueId_RBV" equals $((id + shot)) &&
            await "${p}cam1:ArrayCounter_RBV" equals $((counter + shot)) &&
            await "${p}image1:UniqueId_RBV" equals $((id + shot)) &&
            await "${p}image1:ArrayCounter_RBV" equals $((plugin + shot)) || {
            failure="shot $shot: $failure"
            return 1
        }
    done
}

# The PVs of a request file, with P and R, the files it includes found in this tree's Db/ and
# in ADCore's db/, in file order.
request_pvs() {
    local file=$1 p=$2 r=$3 line name dir found
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line%%#*}
        [[ $line =~ ^[[:space:]]*$ ]] && continue
        if [[ $line =~ ^[[:space:]]*file[[:space:]]+\"?([^\",[:space:]]+) ]]; then
            name=${BASH_REMATCH[1]}
            found=
            for dir in "$source/Db" "$ADCORE/db"; do
                [ -f "$dir/$name" ] && { found=$dir/$name; break; }
            done
            [ -n "$found" ] || { echo "no request file $name" >&2; return 1; }
            request_pvs "$found" "$p" "$r" || return 1
        else
            line=${line//\$(P)/$p}
            line=${line//\$(R)/$r}
            echo "${line//[[:space:]]/}"
        fi
    done <"$file"
}

# Saved settings outlive the IOC's work directory.
saved_dir() { echo "$source/build/epics/saved"; }

# Saves the settings of talvixGS_settings.req for P cam1: as autosave would, and the
# read-backs of those that have one, into the file NAME (PV and value a line), in one caget.
step_save() {
    local name=$1 p=$2 pv pvs=() value record
    declare -A loaded=()
    for record in $(records_matching "${p}cam1:*"); do loaded[$record]=1; done
    [ ${#loaded[@]} -gt 0 ] || fail "the IOC shell did not list the records of ${p}cam1:" || return 1
    # caget prints nothing when one of its PVs does not exist: only those of loaded records.
    while IFS= read -r pv; do
        [ -n "${loaded[${pv%%.*}]:-}" ] || continue
        pvs+=("$pv")
        [[ $pv == *.* || -z "${loaded[${pv}_RBV]:-}" ]] || pvs+=("${pv}_RBV")
    done < <(request_pvs "$source/Db/talvixGS_settings.req" "$p" cam1:)
    [ ${#pvs[@]} -gt 0 ] || fail "no settings in talvixGS_settings.req" || return 1
    mkdir -p "$(saved_dir)"
    caget -S -g 15 -w "$ca_timeout" "${pvs[@]}" 2>/dev/null | while read -r pv value; do
        printf '%s %s\n' "$pv" "$value"
    done >"$(saved_dir)/$name"
}

# Writes the saved settings back in the order of the file (not their read-backs).
step_restore() {
    local pv value
    while read -r pv value; do
        [[ $pv == *_RBV ]] && continue
        ca_put "$pv" "$value" || return 1
    done <"$(saved_dir)/$1"
}

# Every saved setting and read-back has its saved value again: those that have not yet are
# waited for.
step_restored() {
    local file pv value now
    file=$(saved_dir)/$1
    declare -A current=()
    while read -r pv now; do
        current[$pv]=$now
    done < <(caget -S -g 15 -w "$ca_timeout" $(cut -d' ' -f1 "$file") 2>/dev/null)
    while read -r pv value; do
        equals "${current[$pv]:-}" "$value" || await "$pv" equals "$value" || return 1
    done <"$file"
}

# The microseconds that each of the next COUNT times the busy record PV stayed Acquire, by the
# IOC's own time stamps of its changes, from camonitor's output on fd MONITOR; into $times, sorted.
busy_times() {
    local fd=$1 count=$2 name change value end=$((SECONDS + deadline))
    times=()
    while [ "${#times[@]}" -lt "$count" ] && [ "$SECONDS" -lt "$end" ] &&
        read -r -t "$((end - SECONDS))" name change value <&"$fd"; do
        if [[ $change =~ ^\+[0-9]+\.[0-9]{6}$ && $value = Done ]]; then
            change=${change#+}
            times+=($((10#${change/./})))
        fi
    done
    [ "${#times[@]}" -eq "$count" ] || fail "$count ends of an acquisition were not seen" || return 1
    mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
}

step_stepscan() {
    local p=$1 count=$2 camera_us=$(($3 * 1000)) median p99 monitor monitor_pid
    coproc monitor { exec camonitor -t sI "${p}cam1:Acquire" 2>&1; }
    monitor_pid=$monitor_PID
    # Its first line, the value as it is, says the monitor is connected.
    read -r -t "$deadline" _ <&"${monitor[0]}" || fail "no monitor of ${p}cam1:Acquire" || return 1
    time_caputs "$count" -c -t -w "$deadline" "${p}cam1:Acquire" 1 || return 1
    median=$(percentile 50)
    p99=$(percentile 99)
    figure "caput -c Acquire 1 less the camera's $3 ms, $count times:" \
        "median $(ms $((median - camera_us))) ms, p99 $(ms $((p99 - camera_us))) ms"
    busy_times "${monitor[0]}" "$count"
    local status=$?
    kill "$monitor_pid" 2>/dev/null || true
    wait "$monitor_pid" 2>/dev/null || true
    [ "$status" -eq 0 ] || return 1
    figure "Acquire from 1 to 0 by the IOC's time stamps, less the camera:" \
        "median $(ms $(($(percentile 50) - camera_us))) ms, p99 $(ms $(($(percentile 99) - camera_us))) ms"
    time_caputs "$count" -c -t -w "$deadline" "${p}cam1:ArrayCounter" 0 || return 1
    figure "caput -c ArrayCounter 0, which acquires nothing, $count times:" \
        "median $(ms "$(percentile 50)") ms, p99 $(ms "$(percentile 99)") ms;" \
        "caput -c Acquire 1 beyond it and the camera (medians): $(ms $((median - camera_us - $(percentile 50)))) ms"
}

step_cpuperframe() {
    local p=$1 frames=$2 copy_before copy_after paced first last cpu start wall ticks line
    copy_before=$(frame_copy_ms) || fail "frameCopyTime failed" || return 1
    first=$(value_of "${p}cam1:ArrayCounter_RBV")
    [[ $first =~ ^[0-9]+$ ]] || fail "${p}cam1:ArrayCounter_RBV is \"$first\"" || return 1
    cpu=$(ioc_cpu_ticks)
    start=${EPOCHREALTIME/[.,]/}
    last=$(await_count "${p}cam1:ArrayCounter_RBV" $((first + frames))) ||
        fail "${p}cam1:ArrayCounter_RBV did not reach $((first + frames)) in ${deadline} s" || return 1
    cpu=$(($(ioc_cpu_ticks) - cpu))
    wall=$((10#${EPOCHREALTIME/[.,]/} - 10#$start))
    frames=$((last - first))
    paced=$(frame_copy_ms "$(awk -v w="$wall" -v n="$frames" 'BEGIN { printf "%.3f", w / n / 1000 }')") ||
        fail "frameCopyTime failed" || return 1
    copy_after=$(frame_copy_ms) || fail "frameCopyTime failed" || return 1
    ticks=$(getconf CLK_TCK)
    awk -v cpu="$cpu" -v ticks="$ticks" -v frames="$frames" -v wall="$wall" -v paced="$paced" \
        -v before="$copy_before" -v after="$copy_after" 'BEGIN {
            perFrame = cpu / ticks / frames * 1000; copy = (before + after) / 2
            printf "%d frames in %.2f s (%.1f frames/s); IOC CPU per frame %.3f ms\n",
                frames, wall / 1e6, frames / (wall / 1e6), perFrame
            printf "= %.2f x a copy of a frame back to back (%.3f ms: %.3f before, %.3f after)\n",
                perFrame / copy, copy, before, after
            printf "= %.2f x a copy of a frame made once a frame period (%.3f ms)\n",
                perFrame / paced, paced
        }' >"$work/cpuperframe.out"
    while IFS= read -r line; do figure "$line"; done <"$work/cpuperframe.out"
}

step_log() { await_log "$*" || fail "the IOC printed no line matching $* in ${deadline} s"; }

step_nolog() {
    local line rest fragment
    while IFS= read -r line; do
        rest=$line
        for fragment in "${allowed[@]}"; do
            while [[ $rest =~ $fragment ]] && [ -n "${BASH_REMATCH[0]}" ]; do
                rest=${rest/"${BASH_REMATCH[0]}"/}
            done
        done
        if [[ $rest =~ $* ]]; then fail "the IOC printed: $line"; return; fi
    done < <(grep -E -- "$*" "$ioc_log")
}

step_allow() { allowed+=("$*"); }

step_log_equal() {
    local line
    await_log "$*" || fail "the IOC printed no line matching $* in ${deadline} s" || return 1
    line=$(grep -E -m1 -- "$*" "$ioc_log")
    [[ $line =~ $* ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] ||
        fail "the IOC printed: $line"
}

step_shell() { echo "$*" >&"$ioc_in"; }

step_exit() {
    echo exit >&"$ioc_in"
    local status=0
    if ! timeout "$deadline" tail -s 0.1 --pid="$ioc_pid" -f /dev/null; then
        kill "$ioc_pid" 2>/dev/null || true
        fail "the IOC still runs ${deadline} s after exit"
    fi
    wait "$ioc_pid" || status=$?
    ioc_pid=
    exec {ioc_in}>&-
    [ -n "$failure" ] || [ "$status" -eq 0 ] || fail "the IOC ended with status $status"
}

# --- Steps of the site's IOC -------------------------------------------------------------------

step_deadline() { deadline=$1; }

declare -A clocks=()

step_clock() { clocks[$1]=$EPOCHREALTIME; }

# At most SECONDS since clock NAME, which the case reports as a figure with TEXT.
step_within() {
    local name=$1 most=$2 elapsed
    shift 2
    [ -n "${clocks[$name]:-}" ] || fail "no clock $name" || return 1
    elapsed=$(awk -v a="${clocks[$name]}" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    figure "$* in $elapsed s"
    awk -v e="$elapsed" -v m="$most" 'BEGIN { exit !(e <= m) }' ||
        fail "$* took $elapsed s, more than $most s"
}

# Ends the IOC with exit and starts it again from st.cmd, as a user's restart does; the IOC's
# output goes to a new log, ioc-2.log for the second start.
step_restart() {
    step_exit && [ -z "$failure" ] || return 1
    start_ioc || fail "the IOC did not get through st.cmd again"
}

# Waits until autosave has written FILE (in the boot directory) after the steps before, checked
# at each save, whose time autosave publishes in P SR_0_Time.
saved_file=
step_saved() {
    saved_file=$TOP/$boot/$2
    touch "$work/saved.mark"
    await "${1}SR_0_Time" written_since "$work/saved.mark"
}
written_since() { [ -n "$(find "$saved_file" -newer "$2" 2>/dev/null)" ]; }

# The values of PVs, one a line, char arrays as strings.
values_of() { caget -t -S -w "$ca_timeout" "$@" 2>&1; }

# The names of the IOC's records that match the globs, as dbgrep lists them.
records_matching() {
    local glob
    for glob in "$@"; do
        shell_output "dbgrep \"$glob\"" || return 1
    done | grep -E '^[^[:space:]]+:[^[:space:]]+$' | sort -u
}

step_snapshot() {
    local name=$1 names
    shift
    names=$(records_matching "$@") ||
        fail "the IOC shell did not list the records of $*" || return 1
    [ -n "$names" ] || fail "no record matches $*" || return 1
    echo "$names" >"$work/$name.names"
    # shellcheck disable=SC2086
    values_of $names >"$work/$name.values"
    figures+=("snapshot $name: $(wc -l <<<"$names") records of $*")
}

# Every record of snapshot NAME but those whose names match SKIP has its value again.
step_unchanged() {
    local name=$1 skip=${2:-^\$} names before after i compared=0 changed=()
    mapfile -t names <"$work/$name.names"
    mapfile -t before <"$work/$name.values"
    mapfile -t after < <(values_of "${names[@]}")
    for i in "${!names[@]}"; do
        [[ ${names[$i]} =~ $skip ]] && continue
        compared=$((compared + 1))
        equals "${after[$i]}" "${before[$i]}" ||
            changed+=("${names[$i]} \"${before[$i]}\" -> \"${after[$i]}\"")
    done
    [ ${#changed[@]} -eq 0 ] ||
        fail "${#changed[@]} of $compared records changed: ${changed[*]}" || return 1
    figures+=("snapshot $name: all $compared records compared have their values again (of ${#names[@]})")
}

# A number close to another: equal to 1e-9 of its size.
close_to() {
    awk -v a="$1" -v b="$2" \
        'BEGIN { d = a - b; if (d < 0) d = -d; m = b < 0 ? -b : b; exit !(d <= 1e-9 * m + 1e-12) }'
}

# The statistics plug-in STATS has those of image1's frame, or of the window of ROI's region in
# it, computed from image1:ArrayData.
step_stats() {
    local p=$1 stats=$2 roi=${3:-} width height x=0 y=0 w h name expected actual summary=
    local wrong=()
    await "${p}${stats}:UniqueId_RBV" equals "$(value_of "${p}image1:UniqueId_RBV")" || return 1
    width=$(value_of "${p}image1:ArraySize0_RBV")
    height=$(value_of "${p}image1:ArraySize1_RBV")
    w=$width
    h=$height
    if [ -n "$roi" ]; then
        await "${p}${roi}:UniqueId_RBV" equals "$(value_of "${p}image1:UniqueId_RBV")" || return 1
        x=$(value_of "${p}${roi}:MinX_RBV")
        y=$(value_of "${p}${roi}:MinY_RBV")
        w=$(value_of "${p}${roi}:SizeX_RBV")
        h=$(value_of "${p}${roi}:SizeY_RBV")
    fi
    while IFS=$'\t' read -r name expected; do
        actual=$(caget -t -g 17 -w "$ca_timeout" "${p}${stats}:$name" 2>&1)
        close_to "$actual" "$expected" || wrong+=("$name is $actual, not $expected")
        summary+=" ${name%_RBV} $actual"
    done < <(caget -t -w "$ca_timeout" -# $((width * height)) "${p}image1:ArrayData" |
        "$python" "$frames_py" stats "$width" "$x" "$y" "$w" "$h")
    [ -n "$summary" ] || fail "no statistics computed from ${p}image1:ArrayData" || return 1
    [ ${#wrong[@]} -eq 0 ] || fail "$stats, $w x $h pixels at $x, $y: ${wrong[*]}" || return 1
    figures+=("$stats of $w x $h pixels at $x, $y:$summary")
}

# The field of a line of frames.py's output that starts with NAME (fields from 2).
field_of() { grep -m1 -P "^\\Q$1\\E\t" <<<"$2" | cut -f "${3:-2}-"; }

# Strictly rising numbers, one a line.
rising() { awk 'NR > 1 && $1 + 0 <= last + 0 { exit 1 } { last = $1 }'; }

# HDF1's last file holds COUNT frames that are the pictures 1 to COUNT of the camera's last
# acquisition as its settings make them, with rising unique ids and time stamps, and every
# attribute of the camera's attributes file; each ATTRIBUTE=PV names an attribute whose values
# all are P PV's.
step_hdf5() {
    local p=$1 count=$2 file dump width height k expected actual xml name pair values value figure
    shift 2
    step_get "${p}HDF1:WriteStatus" "Write OK" || return 1
    file=$(value_of "${p}HDF1:FullFileName_RBV")
    dump=$("$python" "$frames_py" hdf5 "$file" 2>&1) ||
        fail "h5py cannot read $file: $dump" || return 1
    width=$(value_of "${p}cam1:ArraySizeX_RBV")
    height=$(value_of "${p}cam1:ArraySizeY_RBV")
    actual=$(field_of shape "$dump")
    [ "$actual" = "$count"$'\t'"$height"$'\t'"$width"$'\t'uint16 ] ||
        fail "$file holds frames of shape $actual, not $count x $height x $width uint16" || return 1
    for ((k = 1; k <= count; ++k)); do
        expected_image "$p" "$k" "$width" "$height"
        actual=$(field_of "frame"$'\t'"$k" "$dump" 3 | tr '\t' ' ')
        [ "$actual" = "$expected" ] ||
            fail "frame $k of $file is \"$actual\", not picture $k: \"$expected\"" || return 1
    done
    for name in NDArrayUniqueId NDArrayTimeStamp; do
        values=$(field_of "attribute"$'\t'"$name" "$dump" 3 | tr '\t' '\n')
        [ "$(wc -l <<<"$values")" -eq "$count" ] && rising <<<"$values" ||
            fail "$name of $file is not $count rising values: $values" || return 1
    done
    values=$(paste <(field_of "attribute"$'\t'NDArrayEpicsTSSec "$dump" 3 | tr '\t' '\n') \
        <(field_of "attribute"$'\t'NDArrayEpicsTSnSec "$dump" 3 | tr '\t' '\n') |
        awk '{ printf "%d%09d\n", $1, $2 }')
    rising <<<"$values" || fail "the EPICS time stamps of $file do not rise: $values" || return 1
    xml=$TOP/$boot/$(value_of "${p}cam1:NDAttributesFile")
    [ -f "$xml" ] || fail "no attributes file $xml" || return 1
    while IFS= read -r name; do
        values=$(field_of "attribute"$'\t'"$name" "$dump" 3)
        [ "$(tr '\t' '\n' <<<"$values" | wc -l)" -eq "$count" ] && [ -n "$values" ] ||
            fail "$file has no $count values of the attribute $name of $xml" || return 1
    done < <(grep -o -P '<Attribute name="\K[^"]+' "$xml")
    for pair in "$@"; do
        name=${pair%%=*}
        value=$(value_of "${p}${pair#*=}")
        while IFS= read -r actual; do
            equals "$actual" "$value" ||
                fail "attribute $name of $file is \"$actual\", not ${pair#*=} \"$value\"" ||
                return 1
        done < <(field_of "attribute"$'\t'"$name" "$dump" 3 | tr '\t' '\n')
    done
    figure="$count frames of $width x $height pixels, unique ids"
    figure+=" $(field_of "attribute"$'\t'NDArrayUniqueId "$dump" 3 | tr '\t' ' ')"
    figures+=("$file: $figure, $(grep -c $'^attribute\t' <<<"$dump") attributes")
}

# pvget of P Pva1:Image gives an NTNDArray of the camera's last frame: its dimensions, unique id,
# time stamp (EPICS's, in the POSIX epoch) and data time stamp, and a value of every pixel.
step_pvget() {
    local p=$1 dump expected actual seconds figure
    dump=$(pvget -v -w "$ca_timeout" "${p}Pva1:Image" 2>"$work/pvget.err" |
        "$python" "$frames_py" ntndarray "${p}Pva1:Image" 2>&1) ||
        fail "pvget ${p}Pva1:Image: $(cat "$work/pvget.err") $dump" || return 1
    actual=$(field_of type "$dump")
    [ "$actual" = "epics:nt/NTNDArray:1.0" ] || fail "${p}Pva1:Image is a $actual" || return 1
    expected=$(value_of "${p}cam1:ArraySizeX_RBV")$'\t'$(value_of "${p}cam1:ArraySizeY_RBV")
    actual=$(field_of dimension "$dump")
    [ "$actual" = "$expected" ] || fail "dimensions $actual, not $expected" || return 1
    expected=$(value_of "${p}cam1:UniqueId_RBV")
    actual=$(field_of uniqueId "$dump")
    [ "$actual" = "$expected" ] || fail "uniqueId $actual, not $expected" || return 1
    seconds=$(value_of "${p}cam1:EpicsTSSec_RBV")
    expected=$((seconds + epics_epoch))$'\t'$(value_of "${p}cam1:EpicsTSNsec_RBV")
    actual=$(field_of timeStamp "$dump")
    [ "$actual" = "$expected" ] || fail "timeStamp $actual, not $expected" || return 1
    expected=$(caget -t -g 17 -w "$ca_timeout" "${p}cam1:TimeStamp_RBV")
    actual=$(field_of dataTimeStamp "$dump" |
        awk -v e="$epics_epoch" -F '\t' '{ printf "%.9f", $1 - e + $2 / 1e9 }')
    close_to "$actual" "$expected" ||
        fail "dataTimeStamp $actual, not TimeStamp_RBV $expected" || return 1
    actual=$(field_of values "$dump")
    expected=$(($(value_of "${p}cam1:ArraySizeX_RBV") * $(value_of "${p}cam1:ArraySizeY_RBV")))
    [ "$actual" = "$expected" ] || fail "$actual values, not $expected" || return 1
    figure="NTNDArray $(field_of dimension "$dump" | tr '\t' x), uniqueId $(field_of uniqueId "$dump")"
    figure+=", timeStamp $(field_of timeStamp "$dump" | tr '\t' .), $actual values"
    figures+=("pvget ${p}Pva1:Image: $figure")
}

# pvmonitor NAME: a pvmonitor of P Pva1:Image in the background, with the rest of the line as its
# options, that writes the unique id of every update it prints to NAME.ids.
monitor_names=()
monitor_pids=()
monitor_filters=()
step_pvmonitor_start() {
    local name=$1 p=$2 fd
    shift 2
    : >"$work/$name.ids"
    exec {fd}> >(exec grep --line-buffered -o -P 'int uniqueId \K[0-9]+' >"$work/$name.ids")
    monitor_filters+=($!)
    stdbuf -oL pvmonitor -w "$ca_timeout" "$@" "${p}Pva1:Image" >&"$fd" 2>"$work/$name.err" &
    monitor_pids+=($!)
    monitor_names+=("$name")
    exec {fd}>&-
    # Connected once it has printed the value it found.
    await_line "$work/$name.ids" '^[0-9]+$' 1 ||
        fail "pvmonitor $* ${p}Pva1:Image printed nothing: $(cat "$work/$name.err")"
}

# Each pvmonitor got frames of the last acquisition, in rising unique id order, up to its last
# frame; one that prints whole frames slower than they come may still hold the last in its queue
# at the deadline. The share of the frames each received is a figure.
step_pvmonitor_done() {
    local p=$1 frames last first i name received share late=()
    frames=$(value_of "${p}cam1:ArrayCounter_RBV")
    last=$(value_of "${p}cam1:UniqueId_RBV")
    first=$((last - frames + 1))
    for i in "${!monitor_names[@]}"; do
        name=${monitor_names[$i]}
        await_line "$work/$name.ids" "^$last\$" 1 || late[$i]=" (not yet the last after ${deadline} s)"
    done
    for i in "${!monitor_pids[@]}"; do
        kill "${monitor_pids[$i]}" 2>/dev/null || true
        wait "${monitor_pids[$i]}" 2>/dev/null || true
        wait "${monitor_filters[$i]}" 2>/dev/null || true
    done
    for i in "${!monitor_names[@]}"; do
        name=${monitor_names[$i]}
        rising <"$work/$name.ids" || fail "pvmonitor $name received frames out of order" || break
        received=$(awk -v f="$first" -v l="$last" '$1 >= f && $1 <= l' "$work/$name.ids" | wc -l)
        [ "$received" -gt 0 ] || fail "pvmonitor $name received no frame of the acquisition" || break
        share=$(awk -v r="$received" -v n="$frames" 'BEGIN { printf "%.1f", 100 * r / n }')
        figures+=("pvmonitor $name: $received of the $frames frames ($share %), in rising uniqueId order${late[$i]:-}")
    done
    monitor_names=()
    monitor_pids=()
    monitor_filters=()
    [ -z "$failure" ]
}

cpu_start=
cpu_since=
step_cpu_start() {
    cpu_start=$(ioc_cpu_ticks)
    cpu_since=$EPOCHREALTIME
}

# The IOC's CPU time per frame since cpu-start, over the frames the camera counted in P cam1:,
# and against one copy of such a frame (memcpy between buffers not in the cache).
step_cpu_per_frame() {
    local p=$1 frames ticks bytes copy
    frames=$(value_of "${p}cam1:ArrayCounter_RBV")
    ticks=$(($(ioc_cpu_ticks) - cpu_start))
    bytes=$(value_of "${p}cam1:ArraySize_RBV")
    copy=$("$python" "$frames_py" memcpy "$bytes") || fail "no memcpy time: $copy" || return 1
    figures+=("$(awk -v f="$frames" -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v s="$cpu_since" \
        -v now="$EPOCHREALTIME" -v b="$bytes" -v c="$copy" 'BEGIN {
            cpu = t / hz; wall = now - s
            printf "IOC CPU %.1f s for %d frames in %.1f s (%.1f frames/s, %.2f cores): ", \
                cpu, f, wall, f / wall, cpu / wall
            printf "%.2f ms a frame, %.1f times one memcpy of its %d bytes (%.2f ms)", \
                1000 * cpu / f, cpu / f / c, b, 1000 * c }')")
}

step_show() {
    local pv
    for pv in "$@"; do
        figures+=("$pv $(value_of "$pv")")
    done
}

# --- The IOC -----------------------------------------------------------------------------------

# Waits for a line of FILE, from line FROM (default 1), that matches REGEX.
await_line() {
    local file=$1 regex=$2 from=${3:-1} end=$((SECONDS + deadline)) line lines lines_pid
    coproc lines { exec tail -n +"$from" -F "$file" 2>/dev/null; }
    lines_pid=$lines_PID
    local status=1
    while [ "$SECONDS" -lt "$end" ] && IFS= read -r -t "$((end - SECONDS))" line <&"${lines[0]}"; do
        if [[ $line =~ $regex ]]; then status=0; break; fi
    done
    kill "$lines_pid" 2>/dev/null || true
    wait "$lines_pid" 2>/dev/null || true
    return "$status"
}

# Waits for a line of the IOC's output that matches REGEX, while the IOC runs.
await_log() { await_line "$ioc_log" "$1"; }

# Runs COMMAND in the IOC shell and prints the IOC's output from there to a mark after it.
shell_marks=0
shell_output() {
    local from mark
    shell_marks=$((shell_marks + 1))
    mark=mark$shell_marks
    from=$(($(wc -l <"$ioc_log") + 1))
    printf '%s\nepicsEnvSet TVX_TEST_MARK %s\nepicsEnvShow TVX_TEST_MARK\n' "$1" "$mark" >&"$ioc_in"
    await_line "$ioc_log" "^TVX_TEST_MARK=$mark\$" "$from" || return 1
    tail -n +"$from" "$ioc_log" | sed "/^TVX_TEST_MARK=$mark\$/q"
}

# Starts the IOC with ./st.cmd in the boot directory, its output in ioc.log (ioc-2.log, ... when
# it is started again), and waits until it is through st.cmd.
start_ioc() {
    starts=$((starts + 1))
    ioc_log=$work/ioc.log
    [ "$starts" -eq 1 ] || ioc_log=$work/ioc-$starts.log
    rm -f "$work/ioc.in"
    mkfifo "$work/ioc.in"
    # Its standard output line-buffered, so that what its threads print reaches the log at once.
    (cd "$TOP/$boot" && exec stdbuf -oL ./st.cmd) <"$work/ioc.in" >"$ioc_log" 2>&1 &
    ioc_pid=$!
    exec {ioc_in}>"$work/ioc.in"
    # Commands on stdin run once st.cmd is through.
    echo 'epicsEnvShow EPICS_BASE' >&"$ioc_in"
    if ! await_log "^EPICS_BASE=$EPICS_BASE\$"; then
        echo "scripts/test-ioc: the IOC did not get through st.cmd; its output:" >&2
        tail -n 40 "$ioc_log" >&2
        return 1
    fi
}

stop_ioc() {
    [ -n "$putc_pid" ] && kill "$putc_pid" 2>/dev/null
    local pid
    for pid in "${monitor_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$ioc_pid" ]; then
        kill "$ioc_pid" 2>/dev/null || true
        wait "$ioc_pid" 2>/dev/null || true
    fi
}

# --- Cases -------------------------------------------------------------------------------------

# Expands ${NAME} of the step with the values the runner gives (TOP, WORK, DRIVER_VERSION).
expand() {
    local text=$1 name
    for name in TOP WORK DRIVER_VERSION; do
        text=${text//"\${$name}"/${!name}}
    done
    echo "$text"
}

# Runs the steps of one case (one per line) until one fails.
run_steps() {
    local line verb args
    while IFS= read -r line; do
        line=$(expand "$line")
        read -r verb args <<<"$line"
        failure=
        set -f
        # shellcheck disable=SC2086
        if ! "step_${verb//-/_}" $args || [ -n "$failure" ]; then
            set +f
            failure="$line: ${failure:-failed}"
            return 1
        fi
        set +f
    done <<<"$1"
}

# run_cases TOP BOOT CASES WORK PATTERN: starts the IOC in BOOT (relative to TOP) and runs the
# cases of the file CASES whose names match PATTERN; the test's files go to WORK.
run_cases() {
    TOP=$1
    boot=$2
    WORK=$4
    work=$WORK
    local cases_file=$3 pattern=$5 line name= steps= passed=0 failed=0 names=() bodies=()
    DRIVER_VERSION=$(sed -n 's/^#define TVX_DRIVER_VERSION "\(.*\)"/\1/p' "$source/driver/tvxVersion.h")
    rm -rf "$work"
    mkdir -p "$work"

    while IFS= read -r line || [ -n "$line" ]; do
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        if [[ $line =~ ^==[[:space:]]*(.*[^[:space:]])[[:space:]]*$ ]]; then
            [ -z "$name" ] || { names+=("$name"); bodies+=("$steps"); }
            name=${BASH_REMATCH[1]}
            steps=
        else
            steps+="${line#"${line%%[![:space:]]*}"}"$'\n'
        fi
    done <"$cases_file"
    [ -z "$name" ] || { names+=("$name"); bodies+=("$steps"); }

    trap stop_ioc EXIT
    start_ioc || exit 1
    # The steps of a "== before every case" block run before each case that follows it.
    local i prepare= started
    for i in "${!names[@]}"; do
        if [ "${names[$i]}" = "before every case" ]; then
            prepare=${bodies[$i]%$'\n'}
            continue
        fi
        # shellcheck disable=SC2053
        [[ ${names[$i]} == $pattern ]] || continue
        deadline=$default_deadline
        figures=()
        allowed=()
        started=$SECONDS
        if [ -n "$prepare" ] && ! run_steps "$prepare"; then
            echo "FAIL  ${names[$i]}: before the case: $failure"
            failed=$((failed + 1))
        elif run_steps "${bodies[$i]%$'\n'}"; then
            echo "ok    ${names[$i]} ($((SECONDS - started)) s)"
            passed=$((passed + 1))
        else
            echo "FAIL  ${names[$i]} ($((SECONDS - started)) s): $failure"
            failed=$((failed + 1))
        fi
        [ ${#figures[@]} -eq 0 ] || printf '      %s\n' "${figures[@]}"
    done
    echo "scripts/test-ioc: $passed passed, $failed failed; the IOC's output is in $work/ioc*.log"
    [ "$failed" -eq 0 ]
}

# run_stages TOP PATTERN SITE_OBSTACLE: the cases of the demo IOC, then those of the site's IOC
# unless SITE_OBSTACLE says why it cannot run; each stage in a subshell of its own.
run_stages() {
    local top=$1 pattern=$2 site_obstacle=$3 status=0
    PATH=$EPICS_BASE/bin/$EPICS_HOST_ARCH:$PATH
    export EPICS_CA_AUTO_ADDR_LIST=NO EPICS_CA_ADDR_LIST=127.0.0.1
    export EPICS_CAS_INTF_ADDR_LIST=127.0.0.1 EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1
    export EPICS_PVA_AUTO_ADDR_LIST=NO EPICS_PVA_ADDR_LIST=127.0.0.1
    export EPICS_PVAS_INTF_ADDR_LIST=127.0.0.1 EPICS_PVAS_BEACON_ADDR_LIST=127.0.0.1
    # One full frame of 16-bit pixels over Channel Access.
    export EPICS_CA_MAX_ARRAY_BYTES=12000000
    ip link set lo up

    echo "== the demo IOC: iocBoot/iocTalvix/st.cmd"
    # It starts from the tree as the build leaves it: st.cmd makes its TIFF directory.
    rm -rf "$top/build/demo"
    (run_cases "$top" iocBoot/iocTalvix "$source/tests/ioc/cases" "$source/build/epics/ioc" "$pattern") ||
        status=1
    echo "== the site's IOC: iocs/talvixIOC/iocBoot/iocTalvix/st.cmd"
    if [ -n "$site_obstacle" ]; then
        echo "scripts/test-ioc: skipped the site's IOC, $site_obstacle"
    else
        # It starts as installed: no settings saved by an earlier run.
        rm -f "$top/iocs/talvixIOC/iocBoot/iocTalvix/autosave/"*.sav*
        (run_cases "$top" iocs/talvixIOC/iocBoot/iocTalvix "$source/tests/ioc/site_cases" \
            "$source/build/epics/site-ioc" "$pattern") || status=1
    fi
    return "$status"
}
