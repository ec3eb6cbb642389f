/* A Modbus TCP server built on libmodbus, so that the master's MBAP framing is checked
 * against a peer written by others.
 *
 *   modbus_tcp_server UNIT_ID
 *
 * Listens on 127.0.0.1 at a port the system picks and prints "port N", then "ready".
 * Serves the registers of modbus_peer_map.h, one connection after another, until
 * killed. */

#include "modbus_peer_map.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s UNIT_ID\n", argv[0]);
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (ctx == NULL || modbus_set_slave(ctx, atoi(argv[1])) != 0) {
        fprintf(stderr, "modbus_new_tcp: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = NewPeerMap();
    if (map == NULL)
        return 1;
    int listener = modbus_tcp_listen(ctx, 1);
    if (listener < 0) {
        fprintf(stderr, "modbus_tcp_listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("getsockname");
        return 1;
    }
    printf("port %u\nready\n", (unsigned)ntohs(address.sin_port));
    fflush(stdout);

    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(ctx, &listener) < 0) {
            fprintf(stderr, "modbus_tcp_accept: %s\n", modbus_strerror(errno));
            break;
        }
        for (;;) {
            const int rc = modbus_receive(ctx, query);
            if (rc > 0) {
                modbus_reply(ctx, query, rc, map);
                continue;
            }
            if (rc == 0)
                continue;
            /* A broken frame is the master's business; a closed connection ends this
             * client, and the next one is accepted. */
            if (errno >= MODBUS_ENOBASE)
                continue;
            break;
        }
        modbus_close(ctx);
    }
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 1;
}
