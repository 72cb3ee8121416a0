# Sourced by the Pd benchmarks: finds the plug-in and writes their patches.

# find_plugin_dir: prints the absolute folder of the plug-in, $ZV_PLUGIN_DIR
# or else build-perf/host or build/host; stops the script when there is none.
find_plugin_dir() {
    local dir=${ZV_PLUGIN_DIR:-} d
    if [ -z "$dir" ]; then
        for d in build-perf/host build/host; do
            [ -e "$d/z_varmo~.l_amd64" ] && { dir=$d; break; }
        done
    fi
    [ -n "$dir" ] && [ -e "$dir/z_varmo~.l_amd64" ] || {
        echo "no z_varmo~.l_amd64: build first (bash scripts/build.sh)" >&2
        exit 1
    }
    realpath "$dir"
}

# shifter_patch FILE KIND N MILLISECONDS DSP [READY]: noise~ into N instances
# summed into dac~; loadbang sets the controls, turns DSP on (unless DSP is
# 0) and quits after MILLISECONDS of logical time; with READY, prints
# "zvbench: ready" READY milliseconds after the start. KIND: zvarmo,
# bypassed, vanilla (bench/pd/vanilla_shifter.pd), empty.
shifter_patch() {
    local file=$1 kind=$2 n=$3 ms=$4 dsp=$5 ready=${6:-} k idx
    {
        echo "#N canvas 0 0 800 600 12;"
        echo "#X obj 10 10 noise~;"
        echo "#X obj 10 500 dac~;"
        echo "#X obj 200 10 loadbang;"
        echo "#X obj 200 40 t b b;"
        if [ "$dsp" = 1 ]; then echo "#X msg 300 70 \\; pd dsp 1;"; else echo "#X msg 300 70 \\; pd dsp 0;"; fi
        echo "#X obj 200 100 delay $ms;"
        echo "#X msg 200 130 \\; pd quit;"
        if [ "$kind" = bypassed ]; then
            echo "#X msg 400 70 chunk 2000 \\, pitch 70 \\, active 0;"
        else
            echo "#X msg 400 70 chunk 2000 \\, pitch 70;"
        fi
        for ((k = 0; k < n; k++)); do
            case $kind in
                zvarmo | bypassed) echo "#X obj 10 $((200 + k % 200)) z_varmo~;" ;;
                vanilla) echo "#X obj 10 $((200 + k % 200)) vanilla_shifter 2000 70;" ;;
            esac
        done
        if [ -n "$ready" ]; then
            echo "#X obj 600 100 delay $ready;"
            echo "#X msg 600 130 ready;"
            echo "#X obj 600 160 print zvbench;"
        fi
        echo "#X connect 2 0 3 0;"
        echo "#X connect 3 1 7 0;"
        echo "#X connect 3 1 4 0;"
        echo "#X connect 3 0 5 0;"
        echo "#X connect 5 0 6 0;"
        for ((k = 0; k < n; k++)); do
            idx=$((8 + k))
            case $kind in
                zvarmo | bypassed)
                    echo "#X connect 0 0 $idx 1;"
                    echo "#X connect 7 0 $idx 0;"
                    echo "#X connect $idx 1 1 0;"
                    ;;
                vanilla)
                    echo "#X connect 0 0 $idx 0;"
                    echo "#X connect $idx 0 1 0;"
                    ;;
            esac
        done
        if [ -n "$ready" ]; then
            idx=$((8 + n))
            echo "#X connect 3 0 $idx 0;"
            echo "#X connect $idx 0 $((idx + 1)) 0;"
            echo "#X connect $((idx + 1)) 0 $((idx + 2)) 0;"
        fi
    } >"$file"
}
