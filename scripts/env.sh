# Sourced by the other scripts: the repository root, ccache settings and the build folder.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A fresh clone in another folder still hits the cache: paths are made relative to the root
# and the working folder is left out of the hash.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros,pch_defines
# Both builds of the suite together outgrow the default cache size.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
JOBS=${PW_JOBS:-$(nproc)}
