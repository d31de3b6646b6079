// Wake-on-LAN and ICMP echo (filled in with the service).
#pragma once
