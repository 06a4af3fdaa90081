# Fuzz targets of the keyset stand-in, the encryption exports and the signed
# manifest.
kest_add_fuzzer(NAME keyset SRCS keyset_fuzzer.cc DEPS kest_platform_aead)
kest_add_fuzzer(NAME decrypt SRCS decrypt_fuzzer.cc
  DEPS kest_integrity_tink kest_integrity_coredump kest_base_log kest_base_status)
kest_add_fuzzer(NAME manifest SRCS manifest_fuzzer.cc
  DEPS kest_integrity_manifest kest_base_status)
