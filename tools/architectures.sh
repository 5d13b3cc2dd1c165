# Sourced by tools/release.sh, tools/package.sh and tests/check_static.sh: the architecture table,
# tools/architectures.tsv, for the shell. architectures lists the Debian architectures in the table's
# order; for each, architecture_names gives its name for users, architecture_rpms whether it gets an RPM
# ("rpm" or "-"), architecture_files file(1)'s words (each release's, separated by " | ") and
# architecture_abis readelf's ("-": none).
architectures=()
declare -A architecture_names=() architecture_rpms=() architecture_files=() architecture_abis=()
while IFS=$'\t' read -r debian name rpm file abi; do
    [[ -n $debian && $debian != "#"* ]] || continue
    architectures+=("$debian")
    architecture_names[$debian]=$name
    architecture_rpms[$debian]=$rpm
    architecture_files[$debian]=$file
    architecture_abis[$debian]=$abi
done <"$(dirname "${BASH_SOURCE[0]}")/architectures.tsv"
