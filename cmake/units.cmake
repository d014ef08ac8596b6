# Source files are compiled several to a unit: the files of one folder (or area, below), in path
# order, split evenly into units of at most KESTRELYN_UNIT_SIZE files, so the headers they share are parsed
# and their inline code generated once per unit instead of once per file. The units include
# their files by paths relative to the source root, so the compiler cache serves them to every
# checkout of the same sources.
#
# Inside a unit the files share one scope: a helper at file scope must have a name of its own in
# its unit, and a using-directive stays inside a namespace.
set(KESTRELYN_UNIT_SIZE 8 CACHE STRING "Source files compiled as one unit, at most")

# kestrelyn_units(OUT NAME [FOLDER_DEPTH N] SOURCES...): with FOLDER_DEPTH, files are grouped by
# the first N parts of their folder's path instead of the whole of it, except a file with a
# using-directive of our own namespaces at file scope: that stays with its own folder, where the
# files were written against it.
function(kestrelyn_units out name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "FOLDER_DEPTH" "")
  set(size ${KESTRELYN_UNIT_SIZE})
  set(folders "")
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    get_filename_component(folder "${relative}" DIRECTORY)
    set(directives "")
    if(arg_FOLDER_DEPTH)
      file(STRINGS "${source}" directives REGEX "^using namespace kestrelyn")
      # Read again when the file changes, so that a directive added later moves it.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    endif()
    if(directives)
      # Kept apart from the area's group even when the folder is the area itself.
      set(folder "only/${folder}")
    elseif(arg_FOLDER_DEPTH)
      string(REPLACE "/" ";" parts "${folder}")
      list(SUBLIST parts 0 ${arg_FOLDER_DEPTH} parts)
      list(JOIN parts "/" folder)
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT folder IN_LIST folders)
      list(APPEND folders "${folder}")
    endif()
    list(APPEND files_${folder} "${relative}")
  endforeach()
  set(units "")
  set(keyed "")
  foreach(folder IN LISTS folders)
    list(LENGTH files_${folder} count)
    math(EXPR unit_count "(${count} + ${size} - 1) / ${size}")
    set(position 0)
    foreach(relative IN LISTS files_${folder})
      math(EXPR index "${position} * ${unit_count} / ${count}")
      math(EXPR position "${position} + 1")
      string(APPEND content_${folder}_${index} "#include \"${relative}\"\n")
      file(SIZE "${PROJECT_SOURCE_DIR}/${relative}" bytes)
      if(NOT DEFINED bytes_${folder}_${index})
        set(bytes_${folder}_${index} 0)
      endif()
      math(EXPR bytes_${folder}_${index} "${bytes_${folder}_${index}} + ${bytes}")
    endforeach()
    math(EXPR last "${unit_count} - 1")
    foreach(index RANGE ${last})
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/units/${name}/${folder}_${index}.cpp")
      file(GENERATE OUTPUT "${unit}" CONTENT "${content_${folder}_${index}}")
      # Keyed by the unit's size in source bytes, zero-padded so the keys sort as numbers.
      string(LENGTH "${bytes_${folder}_${index}}" digits)
      math(EXPR padding "12 - ${digits}")
      string(REPEAT "0" ${padding} zeros)
      list(APPEND keyed "${zeros}${bytes_${folder}_${index}}|${unit}")
    endforeach()
  endforeach()
  # Largest first: the build tool starts the units it can in the order they are listed, and the
  # largest take longest to compile, so they start early and the short ones fill in at the end
  # instead of a long one ending the build alone.
  list(SORT keyed ORDER DESCENDING)
  foreach(entry IN LISTS keyed)
    string(REGEX REPLACE "^[0-9]+\\|" "" unit "${entry}")
    list(APPEND units "${unit}")
  endforeach()
  # g++ warns about types of an anonymous namespace used in an included file, which every unit is
  # made of; compiled alone the same file draws no warning.
  set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set(${out} ${units} PARENT_SCOPE)
endfunction()
