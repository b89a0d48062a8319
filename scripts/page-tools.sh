#!/usr/bin/env bash
# The page's toolchain: a Node that Vite and Vitest support, and the page's npm packages.
#
# Sourced, it defines `use_supported_node` (puts such a Node first on PATH) and
# `install_page_packages` (runs `npm ci` when the page's lock file changed since the last install).
# Run, it does both and then runs its arguments in web/, e.g. `bash scripts/page-tools.sh npm run build`;
# `bash scripts/page-tools.sh --check` only says whether a Node can be had.
#
# A Node on PATH that is new enough is used as it is. Otherwise (Debian 12's own is 18) the Node and
# npm pinned in scripts/node/package-lock.json are installed from the npm registry with the npm on
# PATH into .tools/node/ of the checkout, once, and used from there; nothing outside the checkout is
# touched.

page_tools_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
page_tools_pins=$page_tools_top/scripts/node
page_tools_node_home=$page_tools_top/.tools/node
page_tools_oldest_node=20.19
page_tools_missing="The page needs Node.js $page_tools_oldest_node or later, or npm to install one: run bash scripts/deps.sh"

# Whether the node program $1 is at least $page_tools_oldest_node.
node_is_supported() {
  local version major minor
  version=$("$1" --version 2>/dev/null) || return 1
  IFS=. read -r major minor _ <<<"${version#v}"
  local oldest_major=${page_tools_oldest_node%.*} oldest_minor=${page_tools_oldest_node#*.}
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  ((major > oldest_major || (major == oldest_major && minor >= oldest_minor)))
}

# Runs "$@" holding the lock of the file $1, so that a build and a script never install at once.
with_lock() {
  local lock=$1
  shift
  mkdir -p "$(dirname "$lock")"
  (
    flock 9
    "$@"
  ) 9>"$lock"
}

# A copy of the pinned lock file marks a finished installation of the pinned Node.
pinned_node_is_installed() {
  [[ -x $page_tools_node_home/bin/node ]] &&
    cmp -s "$page_tools_pins/package-lock.json" "$page_tools_node_home/installed-lock.json"
}

# node, npm and npx in .tools/node/bin. npm links no bin named "node" for a package (Debian's npm
# does not), so the links are made here; only the package of this machine's processor is installed.
link_pinned_node() {
  local bin=$page_tools_node_home/bin modules=$page_tools_node_home/node_modules nodes
  nodes=("$modules"/node-linux-*/bin/node)
  [[ -x ${nodes[0]} ]] || { echo "No Node.js for this processor ($(uname -m)) in .tools/node" >&2; return 1; }
  mkdir -p "$bin"
  chmod +x "$modules/npm/bin/npm-cli.js" "$modules/npm/bin/npx-cli.js"
  ln -sfn "../node_modules/${nodes[0]#"$modules"/}" "$bin/node"
  ln -sfn ../node_modules/npm/bin/npm-cli.js "$bin/npm"
  ln -sfn ../node_modules/npm/bin/npx-cli.js "$bin/npx"
}

install_pinned_node() {
  pinned_node_is_installed && return 0
  if ! command -v npm >/dev/null; then
    echo "$page_tools_missing" >&2
    return 1
  fi
  echo "Installing Node.js for the page into .tools/node (the node on PATH is missing or older than $page_tools_oldest_node)" >&2
  mkdir -p "$page_tools_node_home"
  rm -f "$page_tools_node_home/installed-lock.json"
  cp "$page_tools_pins/package.json" "$page_tools_pins/package-lock.json" "$page_tools_node_home/"
  (cd "$page_tools_node_home" && npm ci --no-audit --no-fund --loglevel=error) || return 1
  link_pinned_node || return 1
  if ! node_is_supported "$page_tools_node_home/bin/node"; then
    echo "The Node.js installed into .tools/node does not run on this machine" >&2
    return 1
  fi
  cp "$page_tools_pins/package-lock.json" "$page_tools_node_home/installed-lock.json"
}

use_supported_node() {
  if command -v node >/dev/null && node_is_supported node; then
    return 0
  fi
  with_lock "$page_tools_node_home.lock" install_pinned_node || return 1
  export PATH="$page_tools_node_home/bin:$PATH"
  hash -r
}

# The packages are those of the lock file whichever Node installed them: none builds native code
# for a Node version, only the processor's packages differ.
install_page_packages_unlocked() {
  local stamp=$page_tools_top/web/node_modules/.kestrino-installed key
  key=$(sha256sum "$page_tools_top/web/package-lock.json")
  key=${key%% *}
  [[ -f $stamp && $(<"$stamp") == "$key" ]] && return 0
  (cd "$page_tools_top/web" && npm ci --no-audit --no-fund --loglevel=error) || return 1
  printf '%s\n' "$key" >"$stamp"
}

install_page_packages() {
  [[ -f $page_tools_top/web/package-lock.json ]] || return 0
  with_lock "$page_tools_top/.tools/page-packages.lock" install_page_packages_unlocked
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  if [[ ${1-} == --check ]]; then
    (command -v node >/dev/null && node_is_supported node) || pinned_node_is_installed || command -v npm >/dev/null ||
      { echo "$page_tools_missing" >&2; exit 1; }
    exit 0
  fi
  use_supported_node
  install_page_packages
  cd "$page_tools_top/web"
  exec "$@"
fi
