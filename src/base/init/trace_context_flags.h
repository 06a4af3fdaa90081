// Switch of the remote-call trace-context module, kept current by the flag
// rpc_trace_context_annotations_enabled.
#ifndef KEST_BASE_INIT_TRACE_CONTEXT_FLAGS_H_
#define KEST_BASE_INIT_TRACE_CONTEXT_FLAGS_H_

namespace murvo {

// Whether remote calls annotate their trace context.
bool RpcTraceContextAnnotationsEnabled();

}  // namespace murvo

#endif  // KEST_BASE_INIT_TRACE_CONTEXT_FLAGS_H_
