# Sourced by the scripts that make Wine prefixes.
#
# A new prefix links the user's Desktop, Documents, Music… to the real home
# folder, so a program that makes a desktop shortcut would write there. Plain
# folders inside the prefix keep every run within it; prefixes made before
# this check are mended on their next run.
keep_user_folders_inside() {
  local link target
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    target="$(readlink -f "$link" || true)"
    case "$target" in
      "$WINEPREFIX"/*) continue ;;
    esac
    rm -f "$link" && mkdir -p "$link"
  done
}
