# Sourced by the Windows build scripts: downloads Debian bookworm's source packages through
# a private source list, so that the system's apt configuration is left as it is.
#   debian_source_download APT_DIR DOWNLOAD_DIR PACKAGE...
# Leaves in debian_apt_options the options that make apt-get and apt-cache use that list.
debian_source_download() {
    local apt_dir=$1 downloads=$2
    shift 2
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$downloads"
    cat > "$apt_dir/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    debian_apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                        -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
    apt-get "${debian_apt_options[@]}" update -qq
    (cd "$downloads" && apt-get "${debian_apt_options[@]}" source --download-only "$@" >/dev/null)
}
