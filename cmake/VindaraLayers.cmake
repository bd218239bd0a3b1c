# Layers that the build enforces.
#
# Every folder of code is one layer: one static library (or a header-only interface) that sees
# only its own folder and the folders of the layers it declares, through an include view of its
# own (build/layers/<name>-<hash>/, symbolic links to the source folders). The project root is on
# no layer's include path, so a file that includes a header of a layer it does not declare fails
# to compile ("No such file or directory"). Third-party headers (GTK, WebKit, libsoup, GLib) reach
# a layer only through the PACKAGES it declares; they never pass to the layers above.
#
#   vdr_layer(NAME <name> DIR <folder> [INTERNAL]
#             [SOURCES <file>...]        # none: a header-only layer
#             [DEPS <layer>...]          # used in this layer's headers: visible to the layers above too
#             [PRIVATE_DEPS <layer>...]  # used in its sources only
#             [PACKAGES <target>...])    # third-party libraries, private to this layer
#
# The target is vdr_<name>. A layer can only name layers declared before it, so the layers form
# no cycle. An INTERNAL layer (GLib adapters) may only be a PRIVATE_DEPS: it never shows above.

function(vdr_layer)
  cmake_parse_arguments(L "INTERNAL" "NAME;DIR" "SOURCES;DEPS;PRIVATE_DEPS;PACKAGES" ${ARGN})
  if(NOT L_NAME OR NOT L_DIR)
    message(FATAL_ERROR "vdr_layer needs NAME and DIR")
  endif()

  set(visible ${L_DIR})
  set(exports ${L_DIR})
  foreach(dep IN LISTS L_DEPS L_PRIVATE_DEPS)
    get_property(known GLOBAL PROPERTY VDR_LAYER_${dep}_EXPORTS SET)
    if(NOT known)
      message(FATAL_ERROR "layer ${L_NAME} uses layer ${dep}, which is not declared before it "
                          "(layers are declared from the bottom up)")
    endif()
    get_property(dirs GLOBAL PROPERTY VDR_LAYER_${dep}_EXPORTS)
    list(APPEND visible ${dirs})
  endforeach()
  foreach(dep IN LISTS L_DEPS)
    get_property(internal GLOBAL PROPERTY VDR_LAYER_${dep}_INTERNAL)
    if(internal)
      message(FATAL_ERROR "layer ${L_NAME}: ${dep} is internal; name it in PRIVATE_DEPS")
    endif()
    get_property(dirs GLOBAL PROPERTY VDR_LAYER_${dep}_EXPORTS)
    list(APPEND exports ${dirs})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  list(REMOVE_DUPLICATES exports)
  list(SORT visible)
  set_property(GLOBAL PROPERTY VDR_LAYER_${L_NAME}_EXPORTS ${exports})
  set_property(GLOBAL PROPERTY VDR_LAYER_${L_NAME}_INTERNAL ${L_INTERNAL})

  # The include view: a new folder whenever the set of visible folders changes.
  string(MD5 hash "${visible}")
  string(SUBSTRING ${hash} 0 8 hash)
  set(view ${CMAKE_BINARY_DIR}/layers/${L_NAME}-${hash})
  foreach(dir IN LISTS visible)
    if(NOT IS_SYMLINK ${view}/${dir})
      get_filename_component(parent ${view}/${dir} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${view}/${dir} SYMBOLIC)
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VDR_LAYER_${L_NAME}_VIEW ${view})
  set(uses nlohmann_json::nlohmann_json ${L_PACKAGES})
  foreach(dep IN LISTS L_DEPS L_PRIVATE_DEPS)
    list(APPEND uses vdr_${dep})
  endforeach()
  set_property(GLOBAL PROPERTY VDR_LAYER_${L_NAME}_USES ${uses})

  set(target vdr_${L_NAME})
  if(L_SOURCES)
    add_library(${target} STATIC ${L_SOURCES})
    target_include_directories(${target} PRIVATE ${view})
    target_compile_options(${target} PRIVATE ${VINDARA_WARNINGS})
    target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json)
    foreach(dep IN LISTS L_DEPS)
      target_link_libraries(${target} PUBLIC vdr_${dep})
    endforeach()
    foreach(dep IN LISTS L_PRIVATE_DEPS)
      target_link_libraries(${target} PRIVATE vdr_${dep})
    endforeach()
    target_link_libraries(${target} PRIVATE ${L_PACKAGES})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE nlohmann_json::nlohmann_json ${L_PACKAGES})
    foreach(dep IN LISTS L_DEPS L_PRIVATE_DEPS)
      target_link_libraries(${target} INTERFACE vdr_${dep})
    endforeach()
  endif()
endfunction()

# Compiles another target (an executable of the layer's folder, a probe) as a file of layer
# <name>: the same include view, the same layers and packages.
function(vdr_compile_as_layer target name)
  get_property(view GLOBAL PROPERTY VDR_LAYER_${name}_VIEW)
  get_property(uses GLOBAL PROPERTY VDR_LAYER_${name}_USES)
  target_include_directories(${target} PRIVATE ${view})
  target_link_libraries(${target} PRIVATE vdr_${name} ${uses})
  target_compile_options(${target} PRIVATE ${VINDARA_WARNINGS})
endfunction()
