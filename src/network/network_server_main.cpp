// Stand-alone LAN server: serves the shared tables on 0.0.0.0:8888 with the
// default database and token file until interrupted.

#include "network/network_server.h"

int main() { return NetworkServer::main(); }
