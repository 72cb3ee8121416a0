# Which platforms Pd's package manager offers each package file to, by Pd's
# own code: the file name parser and the platform match of Pd's pd_deken.tcl,
# read from Pd's source at run time (the rest of that file needs Pd's GUI).
#
#   tclsh deken_offers.tcl PD_DEKEN_TCL PLATFORMS FILE...
#
# PLATFORMS is a comma-separated list of OS-MACHINE-FLOATSIZE as a running
# Pd gives them (Darwin-arm64-32, ...). Prints one line per file: its name,
# then each platform that it is offered to, or "none".
lassign $argv deken platforms
set files [lrange $argv 2 end]

namespace eval ::deken::utilities {}
set ::deken::searchtype libraries
set ::deken::userplatform {}

set f [open $deken]
set text [read $f]
close $f
# Each wanted command from its first line to the line that completes it,
# wherever it stands (the file's body lies in one large block).
set wanted {^\s*(proc ::deken::utilities::parse_filename |proc ::deken::architecture_match |array set ::deken::architecture_substitutes |set ::deken::architecture_(substitutes|normalize)\()}
set command {}
foreach line [split $text "\n"] {
    if {$command eq "" && ![regexp $wanted $line]} continue
    append command $line "\n"
    if {[info complete $command]} {
        eval $command
        set command {}
    }
}
foreach p {::deken::utilities::parse_filename ::deken::architecture_match} {
    if {[info procs $p] eq ""} {
        puts stderr "deken_offers: $deken has no $p"
        exit 2
    }
}

foreach file $files {
    lassign [::deken::utilities::parse_filename [file tail $file]] name version archs
    set offered {}
    foreach platform [split $platforms ,] {
        lassign [split $platform -] os machine floatsize
        # As Pd's package manager takes the machine it runs on.
        catch {set machine $::deken::architecture_normalize($machine)}
        array set ::deken::platform [list os $os machine $machine bits 64 floatsize $floatsize]
        if {[::deken::architecture_match $archs]} { lappend offered $platform }
    }
    if {$offered eq ""} { set offered none }
    puts "[file tail $file] $name $version: [join $offered ,]"
}
