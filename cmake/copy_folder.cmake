# cmake -DFROM=<folder> -DTO=<folder> -P copy_folder.cmake: copies FROM's content into TO when
# FROM exists (files that changed are replaced; nothing is removed).
if(EXISTS "${FROM}")
  file(COPY "${FROM}/" DESTINATION "${TO}")
endif()
