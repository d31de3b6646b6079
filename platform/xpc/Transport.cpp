// Placeholder until the transport lands.
namespace xpc {}
