# Fails when a module file is larger than LIMIT bytes.
#   cmake -DMODULE=path -DLIMIT=bytes -P module_size.cmake
# A module is downloaded by every user of every self-extractor, and the
# readers look for the archive behind it only in the first 512 KB.
file(SIZE "${MODULE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${MODULE}: ${size} bytes, more than the ${LIMIT} allowed")
endif()
message(STATUS "${MODULE}: ${size} bytes (limit ${LIMIT})")
