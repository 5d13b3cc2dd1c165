# Sourced by tools/debian_release.sh, tools/build_dist.sh and tests/check_static.sh: the architecture table,
# tools/architectures.tsv, for the shell. architectures lists the Debian architectures in the table's
# order; for each, architecture_names gives its name for users, architecture_rpms whether it gets an RPM
# ("rpm" or "-"), architecture_files file(1)'s words (each release's, separated by " | "),
# architecture_abis readelf's ("-": none) and architecture_qemus qemu's name for its processor.
architectures=()
declare -A architecture_names=() architecture_rpms=() architecture_files=() architecture_abis=() architecture_qemus=()
while IFS=$'\t' read -r debian name rpm file abi qemu; do
    [[ -n $debian && $debian != "#"* ]] || continue
    architectures+=("$debian")
    architecture_names[$debian]=$name
    architecture_rpms[$debian]=$rpm
    architecture_files[$debian]=$file
    architecture_abis[$debian]=$abi
    architecture_qemus[$debian]=$qemu
done <"$(dirname "${BASH_SOURCE[0]}")/architectures.tsv"
