// Buffering level of file logging, kept current by the flag logbuflevel.
#ifndef KEST_BASE_INIT_LOG_FILE_FLAGS_H_
#define KEST_BASE_INIT_LOG_FILE_FLAGS_H_

namespace murvo {

// Entries at or below this severity are buffered by file logging.
int LogBufLevel();

}  // namespace murvo

#endif  // KEST_BASE_INIT_LOG_FILE_FLAGS_H_
