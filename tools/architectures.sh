# Sourced by tools/release.sh and tools/package.sh: the architecture table, tools/architectures.tsv, for
# the shell. architectures lists the Debian architectures in the table's order; architecture_names and
# architecture_rpms give each one's name for users and whether it gets an RPM ("rpm" or "-").
architectures=()
declare -A architecture_names=() architecture_rpms=()
while IFS=$'\t' read -r debian name rpm _; do
    [[ -n $debian && $debian != "#"* ]] || continue
    architectures+=("$debian")
    architecture_names[$debian]=$name
    architecture_rpms[$debian]=$rpm
done <"$(dirname "${BASH_SOURCE[0]}")/architectures.tsv"
