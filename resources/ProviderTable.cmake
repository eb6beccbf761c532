# SPDX-License-Identifier: GPL-3.0-or-later
# The table of providers with the client ids a build was given: the file as
# it is, with the ClientId and ClientSecret lines of a section replaced where
# a value is given, every other byte kept.
#   include(): tarvil_provider_table(OUT SOURCE GOOGLE_ID GOOGLE_SECRET MICROSOFT_ID)
#   cmake -DSOURCE=... -DOUTPUT=... [-DGOOGLE_CLIENT_ID=...] [-DGOOGLE_CLIENT_SECRET=...]
#         [-DMICROSOFT_CLIENT_ID=...] -P ProviderTable.cmake

# Sets KEY=VALUE in the section of the text held in the variable content.
function(tarvil_provider_key content section key value)
  set(text "${${content}}")
  string(FIND "${text}" "[${section}]" begin)
  if(begin LESS 0)
    message(FATAL_ERROR "the table of providers has no section [${section}]")
  endif()
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(FIND "${rest}" "\n[" end)
  string(SUBSTRING "${rest}" 0 ${end} part)
  string(REGEX MATCH "\n${key}=[^\n]*" line "${part}")
  if(NOT line)
    message(FATAL_ERROR "the table of providers has no ${key} in [${section}]")
  endif()
  string(REPLACE "${line}" "\n${key}=${value}" changed "${part}")
  string(SUBSTRING "${text}" 0 ${begin} before)
  string(LENGTH "${part}" length)
  string(SUBSTRING "${rest}" ${length} -1 after)
  set(${content} "${before}${changed}${after}" PARENT_SCOPE)
endfunction()

function(tarvil_provider_table out source google_id google_secret microsoft_id)
  file(READ ${source} text)
  if(NOT google_id STREQUAL "")
    tarvil_provider_key(text Google ClientId "${google_id}")
  endif()
  if(NOT google_secret STREQUAL "")
    tarvil_provider_key(text Google ClientSecret "${google_secret}")
  endif()
  if(NOT microsoft_id STREQUAL "")
    tarvil_provider_key(text Microsoft ClientId "${microsoft_id}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tarvil_provider_table(text "${SOURCE}" "${GOOGLE_CLIENT_ID}" "${GOOGLE_CLIENT_SECRET}" "${MICROSOFT_CLIENT_ID}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
