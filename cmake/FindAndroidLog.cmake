# Finds the Android log library as Debian packages it (android-liblog-dev):
# the header <android/log.h> under /usr/include/android and the library in
# /usr/lib/<multiarch>/android. Defines the imported target Android::log and
# AndroidLog_LIBRARY_DIR, which consumers put into their run path because the
# dynamic loader does not search that directory by itself.

find_path(AndroidLog_INCLUDE_DIR NAMES android/log.h PATH_SUFFIXES android)
find_library(AndroidLog_LIBRARY NAMES log PATH_SUFFIXES android)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AndroidLog REQUIRED_VARS AndroidLog_LIBRARY AndroidLog_INCLUDE_DIR)

if(AndroidLog_FOUND AND NOT TARGET Android::log)
  get_filename_component(AndroidLog_LIBRARY_DIR "${AndroidLog_LIBRARY}" DIRECTORY)
  add_library(Android::log UNKNOWN IMPORTED)
  set_target_properties(Android::log PROPERTIES
    IMPORTED_LOCATION "${AndroidLog_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${AndroidLog_INCLUDE_DIR}")
endif()
mark_as_advanced(AndroidLog_INCLUDE_DIR AndroidLog_LIBRARY)
