# The runner of scripts/test-ioc, sourced inside the IOC's network namespace: starts the IOC of
# the built copy with st.cmd, runs the cases of tests/ioc/cases (their format and steps are
# described there) and reports each. run_cases TOP PATTERN; exits non-zero when a case failed.

deadline=30
ca_timeout=5
# The largest picture the image step computes (in bash) to compare.
largest_image=4096
cases_file=$source/tests/ioc/cases

# The IOC: its process, the shell input it reads, its output.
ioc_pid=
ioc_in=
work=
ioc_log=

# The case being run, what went wrong in it, and the figures its measuring steps give.
failure=
figures=()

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

step_image() {
    local p=$1 width height n count expected actual
    await "${p}image1:UniqueId_RBV" equals "$(value_of "${p}cam1:UniqueId_RBV")" || return 1
    width=$(value_of "${p}image1:ArraySize0_RBV")
    height=$(value_of "${p}image1:ArraySize1_RBV")
    n=$(value_of "${p}image1:UniqueId_RBV")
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
    local line
    if line=$(grep -E -m1 -- "$*" "$ioc_log"); then fail "the IOC printed: $line"; fi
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
    [ -n "$failure" ] || [ "$status" -eq 0 ] || fail "the IOC ended with status $status"
}

# --- The IOC -----------------------------------------------------------------------------------

# Waits for a line of the IOC's output that matches REGEX, while the IOC runs.
await_log() {
    local regex=$1 end=$((SECONDS + deadline)) line lines lines_pid
    coproc lines { exec tail -n +1 -F "$ioc_log" 2>/dev/null; }
    lines_pid=$lines_PID
    local status=1
    while [ "$SECONDS" -lt "$end" ] && IFS= read -r -t "$((end - SECONDS))" line <&"${lines[0]}"; do
        if [[ $line =~ $regex ]]; then status=0; break; fi
    done
    kill "$lines_pid" 2>/dev/null || true
    wait "$lines_pid" 2>/dev/null || true
    return "$status"
}

start_ioc() {
    local top=$1
    work=$source/build/epics/ioc
    ioc_log=$work/ioc.log
    rm -rf "$work" "$top/build/demo"
    mkdir -p "$work" "$top/build/demo"
    mkfifo "$work/ioc.in"
    (cd "$top/iocBoot/iocTalvix" && exec ./st.cmd) <"$work/ioc.in" >"$ioc_log" 2>&1 &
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
    if [ -n "$ioc_pid" ]; then
        kill "$ioc_pid" 2>/dev/null || true
        wait "$ioc_pid" 2>/dev/null || true
    fi
}

# --- Cases -------------------------------------------------------------------------------------

# Expands ${NAME} of the step with the values the runner gives (TOP, DRIVER_VERSION).
expand() {
    local text=$1 name
    for name in TOP DRIVER_VERSION; do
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

run_cases() {
    TOP=$1
    local pattern=$2 line name= steps= passed=0 failed=0 names=() bodies=()
    DRIVER_VERSION=$(sed -n 's/^#define TVX_DRIVER_VERSION "\(.*\)"/\1/p' "$source/driver/tvxVersion.h")
    PATH=$EPICS_BASE/bin/$EPICS_HOST_ARCH:$PATH
    export EPICS_CA_AUTO_ADDR_LIST=NO EPICS_CA_ADDR_LIST=127.0.0.1
    export EPICS_CAS_INTF_ADDR_LIST=127.0.0.1 EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1
    # One full frame of 16-bit pixels over Channel Access.
    export EPICS_CA_MAX_ARRAY_BYTES=12000000
    ip link set lo up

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
    start_ioc "$TOP" || exit 1
    # The steps of a "== before every case" block run before each case that follows it.
    local i prepare=
    for i in "${!names[@]}"; do
        if [ "${names[$i]}" = "before every case" ]; then
            prepare=${bodies[$i]%$'\n'}
            continue
        fi
        # shellcheck disable=SC2053
        [[ ${names[$i]} == $pattern ]] || continue
        figures=()
        if [ -n "$prepare" ] && ! run_steps "$prepare"; then
            echo "FAIL  ${names[$i]}: before the case: $failure"
            failed=$((failed + 1))
        elif run_steps "${bodies[$i]%$'\n'}"; then
            echo "ok    ${names[$i]}"
            passed=$((passed + 1))
        else
            echo "FAIL  ${names[$i]}: $failure"
            failed=$((failed + 1))
        fi
        local figure_line
        for figure_line in "${figures[@]}"; do
            echo "        $figure_line"
        done
    done
    echo "scripts/test-ioc: $passed passed, $failed failed; the IOC's output is in $ioc_log"
    [ "$failed" -eq 0 ]
}
