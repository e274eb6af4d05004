# Sourced by the scripts of the generated digests: writes the generator's
# standard inputs into a fresh folder, $inputs, removed at exit.
#   generated_inputs DATAGEN
generated_inputs() {
    inputs=$(mktemp -d)
    trap 'rm -rf "$inputs"' EXIT
    "$1" --standard "$inputs"
}
