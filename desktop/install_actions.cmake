# Runs at install time: the file-manager actions name the helper by its full
# path, and the prefix is known only now (cmake --install --prefix ...).
# Expects ORVEX_DESKTOP_SOURCE and ORVEX_DESKTOP_BINARY.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(action "${prefix}/share/orvex/orvex-action")

# A desktop entry's Exec: one quoted argument in which " ` $ \ are escaped
# with a backslash, and every backslash doubled once more by the file's own
# string escaping; a literal % is written %%.
set(exec "${action}")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(ORVEX_ACTION_EXEC "\"${exec}\"")

# Thunar splits its command the way a shell does, then XML holds it: single
# quotes around the path (a quote inside as '\''), then & < > as entities.
string(REPLACE "'" "'\\''" shell "${action}")
set(shell "'${shell}'")
string(REPLACE "&" "&amp;" shell "${shell}")
string(REPLACE "<" "&lt;" shell "${shell}")
string(REPLACE ">" "&gt;" shell "${shell}")
set(ORVEX_ACTION_SHELL "${shell}")

# One folder per prefix: two installs at once (tests run in parallel) must
# not hand each other their paths.
string(MD5 prefixKey "${prefix}")
set(out "${ORVEX_DESKTOP_BINARY}/for-install/${prefixKey}")
configure_file("${ORVEX_DESKTOP_SOURCE}/dolphin/orvex-photos.desktop.in" "${out}/orvex-photos.desktop" @ONLY)
configure_file("${ORVEX_DESKTOP_SOURCE}/dolphin/orvex-folders.desktop.in" "${out}/orvex-folders.desktop" @ONLY)
configure_file("${ORVEX_DESKTOP_SOURCE}/thunar/uca.xml.in" "${out}/uca.xml" @ONLY)

# Dolphin runs service menus only from executable files.
file(INSTALL "${out}/orvex-photos.desktop" "${out}/orvex-folders.desktop"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/kio/servicemenus"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${out}/uca.xml" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/orvex/thunar")
file(REMOVE_RECURSE "${out}")
