# Installing (cmake --install): the programs in bin/, the default asset file in
# share/neonlagoon/, manual pages made from the programs' --help, bash completion and, with the
# window, the menu entry, its icons (cut from the show's title picture by the asset tool) and the
# AppStream metadata. scripts/package.sh makes the Debian packages from this.

# Programs the build host can run: this build's own, or the native build's in a cross build.
if(NL_HOST_TOOLS)
  set(NL_HOST_PROGRAM ${NL_HOST_TOOLS}/neonlagoon)
else()
  set(NL_HOST_PROGRAM $<TARGET_FILE:neonlagoon>)
endif()

install(TARGETS neonlagoon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET neonlagoon-assets)
  install(TARGETS neonlagoon-assets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(NL_HOST_TOOLS OR TARGET neonlagoon-assets)
  install(FILES ${CMAKE_BINARY_DIR}/neonlago.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/neonlagoon)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/neonlagoon
              ${CMAKE_SOURCE_DIR}/packaging/bash-completion/neonlagoon-assets
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages: help2man turns each program's --help (and --version) into its page, with the
# sections of packaging/man/*.h2m added.
find_program(NL_HELP2MAN help2man)
if(NL_HELP2MAN)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  set(pages "")
  foreach(page "neonlagoon|6|play the 1995 VGA demo Neon Lagoon on an emulated PC"
               "neonlagoon-assets|1|make, unpack, pack and check the asset file of Neon Lagoon|commands")
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 program)
    list(GET page 1 section)
    list(GET page 2 name)
    list(LENGTH page fields)
    if(program STREQUAL "neonlagoon")
      set(run ${NL_HOST_PROGRAM})
      set(depends neonlagoon)
    elseif(NL_HOST_TOOLS)
      set(run ${NL_HOST_TOOLS}/neonlagoon-assets)
      set(depends ${run})
    elseif(TARGET neonlagoon-assets)
      set(run $<TARGET_FILE:neonlagoon-assets>)
      set(depends neonlagoon-assets)
    else()
      continue()
    endif()
    set(out ${man_dir}/${program}.${section})
    set(NL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/neonlagoon)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m ${man_dir}/${program}.h2m @ONLY)
    # A program with commands gets a section of them from each command's --help.
    set(commands "")
    set(more "")
    if(fields GREATER 3)
      set(commands COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/man/commands.sh ${run} ${man_dir}/${program}.commands.h2m)
      set(more --include=${man_dir}/${program}.commands.h2m)
    endif()
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      ${commands}
      COMMAND ${NL_HELP2MAN} --no-info --section=${section} --name=${name} --include=${man_dir}/${program}.h2m
              ${more} --output=${out} ${run}
      DEPENDS ${depends} ${man_dir}/${program}.h2m ${CMAKE_SOURCE_DIR}/packaging/man/commands.sh
      COMMENT "Writing the manual page ${program}(${section})" VERBATIM)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    list(APPEND pages ${out})
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${pages})
else()
  message(STATUS "Manual pages left out: they need help2man")
endif()

# The menu entry, its icons and the AppStream metadata, for the program with a window.
if(NOT NL_HEADLESS_ONLY AND (NL_HOST_TOOLS OR TARGET neonlagoon-assets))
  set(icon_files "")
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${NL_APP_ID}.png)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${NL_ASSET_TOOL} icon ${CMAKE_BINARY_DIR}/neonlago.dat ${size} ${icon}
      DEPENDS ${NL_ASSET_TOOL} ${CMAKE_BINARY_DIR}/neonlago.dat
      COMMENT "Making the ${size}x${size} icon" VERBATIM)
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND icon_files ${icon})
  endforeach()
  add_custom_target(icons ALL DEPENDS ${icon_files})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/${NL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  add_custom_target(metainfo ALL DEPENDS nl_version)
  install(FILES ${NL_VERSION_DIR}/${NL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The completion against the programs, and an installed tree used as a person would.
if(NL_BUILD_TESTS AND TARGET neonlagoon-assets)
  add_test(NAME Packaging.BashCompletion
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/completion_test.sh $<TARGET_FILE:neonlagoon>
            $<TARGET_FILE:neonlagoon-assets>)
  set_tests_properties(Packaging.BashCompletion PROPERTIES SKIP_RETURN_CODE 77)
  if(NOT NL_HEADLESS_ONLY)
    add_test(NAME Packaging.InstalledTree
      COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/install_test.sh ${CMAKE_BINARY_DIR} ${NL_APP_ID})
  endif()
endif()
