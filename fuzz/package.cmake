# Package data and installation: the PE reader (headers, sections, the
# resource tree, the certificate table), the package manifest XML and the
# archive appended behind an installer.
kest_add_fuzzer(NAME pe_image SRCS pe_image_fuzzer.cc DEPS kest_platform_win32)
kest_add_fuzzer(NAME package_manifest SRCS package_manifest_fuzzer.cc
  DEPS kest_integrity_manifest_parser kest_base_log)
kest_add_fuzzer(NAME appended_archive SRCS appended_archive_fuzzer.cc
  DEPS kest_integrity_pe_extractor kest_base_log)
