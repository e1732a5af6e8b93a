# cmake -DFILE=... -DOLD=... -DNEW=... -P ChangeRunPath.cmake: replaces the run path OLD of
# FILE with NEW (no longer than OLD); nothing to do when it is NEW already.
file(RPATH_CHANGE FILE "${FILE}" OLD_RPATH "${OLD}" NEW_RPATH "${NEW}")
