#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its tests need, when any is missing
# (beside those of scripts/deps.sh).
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix    # the 32-bit DLLs (the deliverable), posix thread model
  g++-mingw-w64-x86-64-posix  # the 64-bit DLLs and test programs that run under Wine
  googletest                  # GoogleTest sources, built by the cross compiler
  wine64                      # runs the 64-bit Windows test programs
  xvfb                        # an X server of its own for the dialog test
  imagemagick                 # "import" takes the dialog's screenshot
)

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
