// Tests of the configuration core; filled in by the sync engine work.
